#pragma once

#include "config/KSTEmailAccount.h"

#include <QString>
#include <QStringList>

// The settings of the Outlook options dialog, kept apart from the dialog so that what OK
// stores can be checked without a display.
struct OutlookOptions {
    bool start = true;                 // look for the mail store at start-up
    QString namespaceName;             // the store's top folder that mail is delivered into
    bool bypassSecurity = true;
    QStringList selectedFields;        // contact fields shown for contact lists
    QString mailRoot;                  // the Maildir root; empty: $MAILDIR, else ~/Maildir
    QString contactsRoot;              // the folder of contact folders; empty: ContactsRoot()

    static OutlookOptions Load();
    // Stores every setting; the fields are written in the order of the field list, each
    // followed by ";".
    void Save() const;
};

// The folder whose sub-folders are the contact folders (one vCard per file): the stored
// "ContactsRoot", else ~/.local/share/contacts, else ~/.contacts when only that exists.
QString ContactsRoot();
// The folder an empty "ContactsRoot" stands for.
QString DefaultContactsRoot();

// The contact field names the dialog offers, in their order.
const QStringList &OutlookContactFieldNames();
QString SelectedFieldsText(const QStringList &selected);

// The account the dialog gives back on OK: the Outlook type, its name and whether it
// deletes the messages the automatic tasks processed.
KSTEmailAccount OutlookOptionsAccount(const KSTEmailAccount &account, bool deleteMessages);
