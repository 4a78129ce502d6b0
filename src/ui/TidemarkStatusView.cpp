/*
 * Shows a delivery-service client's status and progress in a small dialog it owns. The constructor
 * builds the dialog from the client's current status text and progress, then keeps it up to date
 * by connecting the client's change signals to the label and bar. Cancel and closing the dialog
 * both reach back to the client. InstallTidemarkStatusView registers a factory so that clients get
 * this view.
 */
#include "ui/TidemarkStatusView.h"

#include "core/Settings.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

TidemarkStatusView::TidemarkStatusView(frmTidemark &client)
    : m_dialog(new QDialog), m_status(new QLabel(client.StatusText())), m_progress(new QProgressBar)
{
    m_dialog->setWindowTitle(kProductName);
    m_dialog->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    m_progress->setRange(0, 100);
    m_progress->setValue(client.ProgressValue());
    auto *cancel = new QPushButton(QStringLiteral("Cancel"));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel);
    auto *layout = new QVBoxLayout(m_dialog);
    layout->addWidget(m_status);
    layout->addWidget(m_progress);
    layout->addLayout(buttons);
    // Fixed width of 360 with the height of its contents.
    m_dialog->resize(360, m_dialog->sizeHint().height());

    // Plain pointers are copied out because the lambdas must not capture this; the connections use
    // the dialog as context and end when it is deleted.
    QLabel *status = m_status;
    QProgressBar *progress = m_progress;
    QObject::connect(&client, &frmTidemark::StatusTextChanged, m_dialog, [status](const QString &text) { status->setText(text); });
    QObject::connect(&client, &frmTidemark::ProgressValueChanged, m_dialog,
                     [progress](int percent) { progress->setValue(qBound(0, percent, 100)); });
    // Cancel and the window's close box both abandon the exchange.
    QObject::connect(cancel, &QPushButton::clicked, m_dialog, [&client] { client.CancelOperation(); });
    QObject::connect(m_dialog, &QDialog::rejected, &client, [&client] {
        // Closing an idle client's dialog does nothing to it; only a busy exchange is cancelled.
        if (client.IsBusy())
            client.CancelOperation();
    });
}

TidemarkStatusView::~TidemarkStatusView()
{
    // Deletes the dialog only if it still exists; the QPointer is null once it was destroyed
    // elsewhere.
    delete m_dialog;
}

void TidemarkStatusView::ShowModal()
{
    QPointer<QDialog> dialog = m_dialog;
    if (dialog)
        dialog->exec();
    // This view may be gone now, together with its client.
}

void TidemarkStatusView::Hide()
{
    if (!m_dialog)
        return;
    if (m_dialog->isVisible())
        m_dialog->done(QDialog::Accepted);
    m_dialog->hide();
}

void InstallTidemarkStatusView()
{
    SetTidemarkWindowFactory([](frmTidemark &client) { return std::make_unique<TidemarkStatusView>(client); });
}
