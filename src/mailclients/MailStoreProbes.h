#pragma once

#include "mailclients/LocalMailStore.h"

#include <QString>
#include <QStringList>

#include <memory>

// The folder lists that the start-up probes collect, program-wide, for the wizards and
// the inbox check. Each list exists from the first successful probe until it is released.
struct MailStoreFolderLists {
    QStringList outlookMail;      // the Maildir tree
    QStringList outlookContacts;  // no contact folders in a Maildir tree: stays empty
    QStringList eudora;           // the mbox tree
    bool outlookBuilt = false;
    bool eudoraBuilt = false;
};

MailStoreFolderLists &MailStoreFolders();

// The stores at their configured roots.
std::unique_ptr<LocalMailStore> OutlookMailStore();
std::unique_ptr<LocalMailStore> EudoraMailStore();

// The default MAPI store: the incoming folder of the same Maildir. Nothing (with error
// set) when there is none.
std::unique_ptr<LocalMailFolder> OpenDefaultMailStoreInbox(QString &error);

// The start-up check standing in for Outlook: unavailable unless "OutlookOptions"/"Start"
// is 1 and the Maildir root exists; the mail folder list is built once.
bool StartOutlook();
// The same for Eudora's mbox tree.
bool ProbeEudora();
// Program end: the lists are dropped.
void ReleaseMailStoreFolders();
