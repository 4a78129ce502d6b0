/*
 * Edits the subject words that mark a returned e-mail. The list widget is filled from
 * BadmailWordsForEditing when the dialog is built; Add asks for a word, Remove deletes the
 * selected one, and OK stores every shown word through StoreBadmailWords.
 */
#include "ui/DlgBadmail.h"

#include "core/Prompts.h"
#include "inbox/MessageClassifier.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

DlgBadmail::DlgBadmail(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Returned Emails"));
    auto *layout = new QVBoxLayout(this);
    m_list = new QListWidget;
    m_list->addItems(BadmailWordsForEditing());
    layout->addWidget(m_list, 1);
    auto *row = new QHBoxLayout;
    auto *add = new QPushButton(QStringLiteral("Add..."));
    auto *remove = new QPushButton(QStringLiteral("Remove"));
    row->addWidget(add);
    row->addWidget(remove);
    row->addStretch(1);
    layout->addLayout(row);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    connect(add, &QPushButton::clicked, this, &DlgBadmail::addWord);
    // Deleting the item takes it out of the list; with nothing selected the pointer is null and
    // the delete does nothing.
    connect(remove, &QPushButton::clicked, this, [this] { delete m_list->currentItem(); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

QStringList DlgBadmail::words() const
{
    QStringList words;
    for (int i = 0; i < m_list->count(); ++i)
        words << m_list->item(i)->text();
    return words;
}

void DlgBadmail::addWord()
{
    const std::optional<QString> entry =
        Prompts().input({QStringLiteral("Please enter a new subject line that indicates that a message is a returned email:"),
                         QString(), QString()});
    // A cancelled prompt gives no value and a blank answer is dropped; words are stored trimmed,
    // and duplicates are not checked.
    if (entry && !entry->trimmed().isEmpty())
        m_list->addItem(entry->trimmed());
}

void DlgBadmail::accept()
{
    // The words are stored before the dialog closes, so a cancel never reaches the store.
    StoreBadmailWords(words());
    QDialog::accept();
}
