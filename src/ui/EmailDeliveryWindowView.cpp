/*
 * Shows a delivery engine's progress in a dialog that only mirrors the engine's state. update
 * copies each field of the engine's DeliveryView into the title, labels, bar and buttons, and it
 * runs again on every ViewChanged. Button presses and the close box are passed to the engine as
 * PressContinue, PressPause and PressCancel instead of acting on the dialog, and the engine's
 * Closed signal hides the window. InstallEmailDeliveryWindow registers a factory that builds this
 * view for an engine.
 */
#include "ui/EmailDeliveryWindowView.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The close box and Escape ask the engine instead of closing: it may ask the user first,
// and it closes the window itself once the mailing is settled.
class DeliveryDialog : public QDialog
{
public:
    explicit DeliveryDialog(frmEmailDelivery &engine) : m_engine(engine) {}
    void reject() override { m_engine.PressCancel(); }
    void closeQuietly()
    {
        // done ends a running exec loop with Accepted, and hide also covers a window shown without
        // exec.
        if (isVisible())
            done(QDialog::Accepted);
        hide();
    }

private:
    frmEmailDelivery &m_engine;
};

} // namespace

// The widgets are created without parents and are adopted by the dialog through its layout, so
// deleting m_dialog in the destructor frees them all.
EmailDeliveryWindowView::EmailDeliveryWindowView(frmEmailDelivery &engine)
    : m_engine(engine), m_dialog(new DeliveryDialog(engine)), m_status(new QLabel), m_recipient(new QLabel), m_jobLabel(new QLabel),
      m_progress(new QProgressBar), m_continue(new QPushButton(QStringLiteral("Continue"))), m_pause(new QPushButton(QStringLiteral("Pause"))),
      m_cancel(new QPushButton)
{
    m_dialog->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    m_status->setObjectName(QStringLiteral("status"));
    m_recipient->setObjectName(QStringLiteral("recipient"));
    m_jobLabel->setObjectName(QStringLiteral("jobLabel"));
    m_progress->setRange(0, 100);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_continue);
    buttons->addWidget(m_pause);
    buttons->addWidget(m_cancel);
    auto *layout = new QVBoxLayout(m_dialog);
    layout->addWidget(m_status);
    layout->addWidget(m_recipient);
    layout->addWidget(m_jobLabel);
    layout->addWidget(m_progress);
    layout->addLayout(buttons);

    // The lambdas capture only the engine's address, and m_dialog is their context object, so they
    // are dropped when the dialog is deleted.
    frmEmailDelivery *e = &engine;
    QObject::connect(m_continue, &QPushButton::clicked, m_dialog, [e] { e->PressContinue(); });
    QObject::connect(m_pause, &QPushButton::clicked, m_dialog, [e] { e->PressPause(); });
    QObject::connect(m_cancel, &QPushButton::clicked, m_dialog, [e] { e->PressCancel(); });
    // With m_dialog as context, these engine connections end with the dialog, so the engine never
    // calls update or Close on a view that has been destroyed.
    QObject::connect(&engine, &frmEmailDelivery::ViewChanged, m_dialog, [this] { update(); });
    // The engine's end closes the window even when the engine did not create it.
    QObject::connect(&engine, &frmEmailDelivery::Closed, m_dialog, [this] { Close(); });
    update();
    // The width is fixed, and the height comes from the size hint once the first update has filled
    // the labels.
    m_dialog->resize(420, m_dialog->sizeHint().height());
}

EmailDeliveryWindowView::~EmailDeliveryWindowView()
{
    delete m_dialog;
}

void EmailDeliveryWindowView::update()
{
    const DeliveryView &v = m_engine.View();
    m_dialog->setWindowTitle(v.caption);
    m_status->setText(v.status);
    m_recipient->setText(v.recipient);
    m_jobLabel->setText(v.jobLabel);
    m_jobLabel->setVisible(!v.jobLabel.isEmpty());
    // progress is clamped to the bar's range, so 130 shows as 100 and -5 as 0.
    m_progress->setValue(qBound(0, v.progress, 100));
    m_progress->setVisible(v.progressVisible);
    m_continue->setEnabled(v.continueEnabled);
    m_continue->setVisible(v.continueVisible);
    m_pause->setEnabled(v.pauseEnabled);
    m_pause->setVisible(v.pauseVisible);
    m_cancel->setEnabled(v.cancelEnabled);
    // The Cancel button was created without text, so its caption always comes from the engine.
    m_cancel->setText(v.cancelCaption);
}

void EmailDeliveryWindowView::Show()
{
    if (m_dialog && !m_engine.IsClosed())
        m_dialog->show();
}

void EmailDeliveryWindowView::ShowModal()
{
    // Closed before it could show: exec would never return.
    if (!m_dialog || m_engine.IsClosed())
        return;
    QPointer<QDialog> dialog = m_dialog;
    // exec runs a nested event loop until Close or done ends it.
    dialog->exec();
}

void EmailDeliveryWindowView::Close()
{
    if (m_dialog)
        static_cast<DeliveryDialog *>(m_dialog.data())->closeQuietly();
}

void InstallEmailDeliveryWindow()
{
    // Each engine that asks the factory gets its own view, owned through the returned unique_ptr.
    SetEmailDeliveryWindowFactory([](frmEmailDelivery &engine) { return std::make_unique<EmailDeliveryWindowView>(engine); });
}
