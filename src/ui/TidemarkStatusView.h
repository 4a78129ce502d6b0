#pragma once

#include "delivery/frmTidemark.h"

#include <QDialog>
#include <QPointer>

class QLabel;
class QProgressBar;

// The delivery-service client's small window: caption, status label, progress bar and
// a Cancel button that cancels the exchange.
class TidemarkStatusView : public TidemarkWindow
{
public:
    explicit TidemarkStatusView(frmTidemark &client);
    ~TidemarkStatusView() override;

    void ShowModal() override;
    void Hide() override;

    QDialog *dialog() const { return m_dialog; }

private:
    QPointer<QDialog> m_dialog;
    QLabel *m_status;
    QProgressBar *m_progress;
};

// Makes every delivery-service client show this window when asked to.
void InstallTidemarkStatusView();
