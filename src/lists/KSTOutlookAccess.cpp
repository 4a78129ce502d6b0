/*
 * Lets a folder of vCard contacts under the contacts root act as an address list. The table text
 * is split on U+0001 into folder names, which are checked and joined onto the root; the folder is
 * then opened with the columns chosen in the Outlook settings. Deleting a row removes its card
 * from the store first.
 */
#include "lists/KSTOutlookAccess.h"

#include "core/Prompts.h"
#include "core/Settings.h"
#include "mailclients/OutlookOptions.h"

#include <QDir>

namespace {

constexpr QChar kPathSeparator(0x0001);

QStringList selectedFolderFields()
{
    // With no setting saved, five contact columns are used. Empty names between semicolons are
    // skipped.
    return GetSetting(kProgramTitle, QStringLiteral("OutlookOptions"), QStringLiteral("SelectedFields"),
                      QStringLiteral("Email1Address;FirstName;FullName;LastName;Title;"))
        .split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

} // namespace

KSTOutlookAccess::KSTOutlookAccess() : ContactListSource(ContactFieldNames::Folder) {}

QString KSTOutlookAccess::FolderOf(const QString &root, const QString &tableText)
{
    QString folder = root;
    // Empty parts are skipped, so an empty table text stands for the root itself. Example: the
    // parts "Work" and "Team" give root + "/Work/Team".
    for (const QString &part : tableText.split(kPathSeparator, Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".") || part == QLatin1String("..") || part.contains(QLatin1Char('/'))
            || part.contains(QLatin1Char('\\')))
            return QString();
        folder += QLatin1Char('/') + part;
    }
    return folder;
}

// There is no database to open; the folder comes entirely from the table text given to OpenTable.
bool KSTOutlookAccess::OpenDtb(const QString &, const QString &)
{
    return true;
}

bool KSTOutlookAccess::OpenTable(const QString &tableText)
{
    QString shown = tableText;
    shown.replace(kPathSeparator, QLatin1Char('/'));
    const QString folder = FolderOf(ContactsRoot(), tableText);
    if (folder.isEmpty() || !QDir(folder).exists()) {
        ShowMessage(QStringLiteral("The contact folder '%1' does not exist.").arg(shown), PromptIcon::None);
        return false;
    }
    return openStore(folder, ContactStore::Layout::Folder, selectedFolderFields());
}

void KSTOutlookAccess::DeleteEntry()
{
    const qsizetype entry = currentEntry();
    if (entry < 0)
        return;
    // The row leaves the open list only after its card was removed; on failure the store's error
    // is shown and the row stays.
    if (!m_store.Remove(entry)) {
        ShowMessage(m_store.ErrorText());
        return;
    }
    dropCurrentRow();
}

bool KSTOutlookAccess::DoesAddressExist(const QString &field, const QString &address)
{
    for (const ContactStore::Entry &entry : m_store.Entries()) {
        // Compares the whole field value, without regard to case, against every card of the open
        // store.
        if (ContactFieldValue(entry.card, field, ContactFieldNames::Folder).compare(address, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}
