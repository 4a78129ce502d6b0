/*
 * Start-up probes for the two local mail stores. Each probe builds its store at the configured
 * root and records in MailPrograms whether the store exists. On its first success it fills the
 * shared folder lists, and ReleaseMailStoreFolders resets them so that a later probe builds them
 * again.
 */
#include "mailclients/MailStoreProbes.h"

#include "core/MailPrograms.h"
#include "core/Settings.h"
#include "mailclients/MaildirStore.h"
#include "mailclients/MboxStore.h"

MailStoreFolderLists &MailStoreFolders()
{
    static MailStoreFolderLists lists;
    return lists;
}

std::unique_ptr<LocalMailStore> OutlookMailStore()
{
    return std::make_unique<MaildirStore>(MaildirStore::DefaultRoot());
}

std::unique_ptr<LocalMailStore> EudoraMailStore()
{
    return std::make_unique<MboxStore>(MboxStore::DefaultRoot());
}

std::unique_ptr<LocalMailFolder> OpenDefaultMailStoreInbox(QString &error)
{
    return OutlookMailStore()->OpenIncoming(error);
}

bool StartOutlook()
{
    // Cleared first, so each early return leaves Outlook marked unavailable.
    MailPrograms().outlook = false;
    if (GetSetting(kProgramTitle, QStringLiteral("OutlookOptions"), QStringLiteral("Start"), QStringLiteral("1")) != QLatin1String("1"))
        return false;
    const auto store = OutlookMailStore();
    if (!store->Exists())
        return false;
    MailPrograms().outlook = true;
    MailStoreFolderLists &lists = MailStoreFolders();
    // The built flag keeps a repeated probe from walking the tree again: the lists stay as first
    // read until they are released.
    if (!lists.outlookBuilt) {
        lists.outlookMail = store->Folders();
        lists.outlookContacts.clear();
        lists.outlookBuilt = true;
    }
    return true;
}

bool ProbeEudora()
{
    const auto store = EudoraMailStore();
    MailPrograms().eudora = store->Exists();
    MailStoreFolderLists &lists = MailStoreFolders();
    if (MailPrograms().eudora && !lists.eudoraBuilt) {
        lists.eudora = store->Folders();
        lists.eudoraBuilt = true;
    }
    return MailPrograms().eudora;
}

void ReleaseMailStoreFolders()
{
    MailStoreFolders() = MailStoreFolderLists();
}
