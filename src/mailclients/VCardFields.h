#pragma once

#include "mailclients/VCard.h"

#include <QStringList>

// The names a contact list shows its fields by: the contact folder names of the mail
// program's contacts, or the contact database names (which also take the folder names
// they do not have themselves).
enum class ContactFieldNames { Folder, Database };

// The contact database's field names, in the order its options dialog offers them.
const QStringList &ActContactFieldNames();

// A named field of a card. Fields with a vCard counterpart (names, addresses, e-mail,
// telephone numbers, organisation, ...) read and write that property or its part; every
// other field lives in an X- property of its own, so it survives other programs.
QString ContactFieldValue(const VCard &card, const QString &field, ContactFieldNames names);
// The empty text removes the field.
void SetContactFieldValue(VCard &card, const QString &field, const QString &value, ContactFieldNames names);

// The fields a card carries beyond the named ones: X- properties the program or another
// one added (follow-up state named after a campaign, for one), by the name they are read
// and written with.
QStringList ContactUserFieldNames(const VCard &card, ContactFieldNames names);
