#pragma once

#include "delivery/frmEmailDelivery.h"

#include <QPointer>

class QDialog;
class QLabel;
class QProgressBar;
class QPushButton;

// The delivery engine's progress window: caption, status line, current recipient, job
// label, progress bar and the Continue, Pause and Cancel buttons. It redraws itself from
// the engine's view on every ViewChanged and leaves every decision to the engine; closing
// the window counts as pressing Cancel, so a mailing is never left half-cancelled.
class EmailDeliveryWindowView : public EmailDeliveryWindow
{
public:
    explicit EmailDeliveryWindowView(frmEmailDelivery &engine);
    ~EmailDeliveryWindowView() override;

    void Show() override;
    void ShowModal() override;
    void Close() override;

    QDialog *dialog() const { return m_dialog; }
    QPushButton *continueButton() const { return m_continue; }
    QPushButton *pauseButton() const { return m_pause; }
    QPushButton *cancelButton() const { return m_cancel; }

private:
    void update();

    frmEmailDelivery &m_engine;
    QPointer<QDialog> m_dialog;
    QLabel *m_status;
    QLabel *m_recipient;
    QLabel *m_jobLabel;
    QProgressBar *m_progress;
    QPushButton *m_continue;
    QPushButton *m_pause;
    QPushButton *m_cancel;
};

// Gives every delivery engine this window.
void InstallEmailDeliveryWindow();
