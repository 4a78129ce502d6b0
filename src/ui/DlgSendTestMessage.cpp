/*
 * Wraps a QDialog it owns, rather than deriving from one, to show and edit a TestMessageRequest.
 * showRequest copies the request into the address combo and the two-column field table.
 * takeEntries copies them back, but only after Send. Initialize and SetDefault change the request
 * first and then refresh the form. EditTestMessageForm builds one wrapper per call, and its
 * destructor deletes the dialog along with the widgets the layout placed in it.
 */
#include "ui/DlgSendTestMessage.h"

#include "core/Settings.h"
#include "delivery/TestMessageRequest.h"

#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
constexpr int kRowsInView = 6;
}

DlgSendTestMessage::DlgSendTestMessage(TestMessageRequest &request, QWidget *parent)
    : m_request(request), m_dialog(new QDialog(parent)), m_address(new QComboBox), m_table(new QTableWidget(0, 2)),
      m_send(new QPushButton(QStringLiteral("Send")))
{
    m_dialog->setWindowTitle(kProductName + QStringLiteral(" - Send test message"));
    m_dialog->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    m_address->setEditable(true);
    // A typed address is not added to the drop-down list; takeEntries reads it back through
    // currentText.
    m_address->setInsertPolicy(QComboBox::NoInsert);
    m_table->setHorizontalHeaderLabels({QStringLiteral("Field"), QStringLiteral("Value")});
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The table height is fixed at the header plus six rows plus the frame on both sides. With a
    // 24-pixel header, 30-pixel rows and a 1-pixel frame, that is 24 + 180 + 2 = 206 pixels;
    // further rows scroll.
    m_table->setFixedHeight(m_table->horizontalHeader()->sizeHint().height() + kRowsInView * m_table->verticalHeader()->defaultSectionSize()
                            + 2 * m_table->frameWidth());
    auto *cancel = new QPushButton(QStringLiteral("Cancel"));
    m_send->setDefault(true);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_send);
    buttons->addWidget(cancel);
    auto *layout = new QVBoxLayout(m_dialog);
    layout->addWidget(new QLabel(QStringLiteral("Send the test message to:")));
    layout->addWidget(m_address);
    layout->addWidget(new QLabel(QStringLiteral("Values of the fields for the test message:")));
    layout->addWidget(m_table);
    layout->addLayout(buttons);

    QDialog *dialog = m_dialog;
    QObject::connect(m_send, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    showRequest();
}

DlgSendTestMessage::~DlgSendTestMessage()
{
    delete m_dialog;
}

void DlgSendTestMessage::Initialize()
{
    m_request.Initialize();
    showRequest();
}

bool DlgSendTestMessage::SetDefault(const QStringList &fieldNames, const QString &defaultValues)
{
    const bool filled = m_request.SetDefault(fieldNames, defaultValues);
    showRequest();
    return filled;
}

void DlgSendTestMessage::showRequest()
{
    // The combo is cleared and refilled each time so the remembered addresses are current; the
    // request's address then goes into the edit field.
    m_address->clear();
    m_address->addItems(TestMessageRequest::RememberedAddresses());
    m_address->setEditText(m_request.Address());
    const QStringList &names = m_request.FieldNames();
    m_table->setRowCount(int(names.size()));
    for (int row = 0; row < names.size(); ++row) {
        auto *name = new QTableWidgetItem(names[row]);
        // Field names are read-only; only the value column is edited.
        name->setFlags(name->flags() & ~Qt::ItemIsEditable);
        m_table->setItem(row, 0, name);
        // QStringList::value gives an empty string when there are fewer values than names.
        m_table->setItem(row, 1, new QTableWidgetItem(m_request.Values().value(row)));
    }
}

void DlgSendTestMessage::takeEntries()
{
    m_request.SetAddress(m_address->currentText());
    // Values are written back by row index, which matches the request's field order because
    // showRequest built the rows from it.
    for (int row = 0; row < m_table->rowCount(); ++row)
        if (QTableWidgetItem *value = m_table->item(row, 1))
            m_request.SetValue(row, value->text());
}

bool DlgSendTestMessage::EditFormHandler()
{
    showRequest();
    // The QPointer tells whether the dialog survived its own event loop. If it was destroyed
    // meanwhile, its table and combo are gone and takeEntries must not run.
    QPointer<QDialog> dialog = m_dialog;
    const bool send = dialog->exec() == QDialog::Accepted;
    if (!dialog || !send)
        return false;
    takeEntries();
    return true;
}

QStringList DlgSendTestMessage::FieldNames() const
{
    QStringList names;
    // A missing cell reads as an empty string, so each list has exactly one entry per row.
    for (int row = 0; row < m_table->rowCount(); ++row)
        names.append(m_table->item(row, 0) ? m_table->item(row, 0)->text() : QString());
    return names;
}

QStringList DlgSendTestMessage::Values() const
{
    QStringList values;
    for (int row = 0; row < m_table->rowCount(); ++row)
        values.append(m_table->item(row, 1) ? m_table->item(row, 1)->text() : QString());
    return values;
}

bool EditTestMessageForm(TestMessageRequest &request, QWidget *parent)
{
    DlgSendTestMessage dialog(request, parent);
    return dialog.EditFormHandler();
}
