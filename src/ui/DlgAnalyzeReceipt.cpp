/*
 * Collects a pasted sample of a web form's receipt and the delimiter between field names and
 * values. The dialog only holds the text: GetListOfFields and items hand the current sample and
 * delimiter to free functions that do the analysis, so they follow any edit made after a paste.
 * GetResult tells the caller whether OK was pressed.
 */
#include "ui/DlgAnalyzeReceipt.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

DlgAnalyzeReceipt::DlgAnalyzeReceipt(const QString &delimiter, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Analyze Sample Receipt"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Paste a sample of the e-mail that your web form sends:")));
    m_sample = new QPlainTextEdit;
    m_sample->setObjectName(QStringLiteral("sample"));
    layout->addWidget(m_sample, 1);
    auto *paste = new QPushButton(QStringLiteral("Paste Sample Text"));
    paste->setObjectName(QStringLiteral("paste"));
    layout->addWidget(paste, 0, Qt::AlignLeft);
    auto *form = new QFormLayout;
    // An empty stored delimiter shows ":", and delimiter() falls back to ":" as well, so a cleared
    // box still yields ":".
    m_delimiter = new QLineEdit(delimiter.isEmpty() ? QStringLiteral(":") : delimiter);
    m_delimiter->setObjectName(QStringLiteral("delimiter"));
    m_delimiter->setMaximumWidth(60);
    form->addRow(QStringLiteral("Delimiter between field name and value:"), m_delimiter);
    layout->addLayout(form);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    connect(paste, &QPushButton::clicked, this, &DlgAnalyzeReceipt::pasteSample);
    connect(buttons, &QDialogButtonBox::accepted, this, &DlgAnalyzeReceipt::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    resize(520, 420);
}

void DlgAnalyzeReceipt::setSample(const QString &text)
{
    m_sample->setPlainText(text);
}

QString DlgAnalyzeReceipt::sample() const
{
    return m_sample->toPlainText();
}

QString DlgAnalyzeReceipt::delimiter() const
{
    return m_delimiter->text().isEmpty() ? QStringLiteral(":") : m_delimiter->text();
}

void DlgAnalyzeReceipt::pasteSample()
{
    // The clipboard text replaces the whole sample rather than being added to it.
    m_sample->setPlainText(QApplication::clipboard()->text());
}

QStringList DlgAnalyzeReceipt::GetListOfFields() const
{
    // The leading :: calls the free function of the same name, not this member.
    return ::GetListOfFields(sample(), delimiter());
}

QList<FormHandlerItem> DlgAnalyzeReceipt::items(const QStringList &columns) const
{
    return ItemsForSample(sample(), delimiter(), columns);
}

void DlgAnalyzeReceipt::accept()
{
    // Set before closing, so GetResult reads true after exec returns; a cancel leaves it false.
    m_result = true;
    QDialog::accept();
}
