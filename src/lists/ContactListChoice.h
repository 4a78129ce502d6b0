#pragma once

#include "config/FollowUpList.h"

#include <QList>
#include <QString>

// What the campaign's list choice offers for contacts: the groups of a contact database
// (one file of many cards) and the contact folders under the contacts root, each as a
// tree whose nodes carry the table text a campaign stores for them.
struct ContactListNode {
    QString name;        // as the tree shows it
    QString tableText;   // what the campaign stores as its table
    QList<ContactListNode> children;
};

struct ContactListTree {
    QList<ContactListNode> nodes;
    QString problem;     // shown instead of the tree when there is nothing to choose
};

// The groups of a contact database as a tree: each category a group, "Parent/Child" a
// subgroup of Parent (named by its subgroups alone, a parent is still a node).
QList<ContactListNode> ContactGroupTree(const QStringList &categories);
ContactListTree ListContactGroups(const QString &file);

// The contact folders under root, by name, hidden folders left out. A folder text is the
// folder's names from the root joined by U+0001.
ContactListTree ListContactFolders(const QString &root);

// The table text as dialogs show it, U+0001 as "/".
QString ShownContactTable(const QString &tableText);

// Points the campaign at a group of the database or a contact folder: the list must open
// and hold contacts (its own messages say why not); the address field is fixed and the
// follow-up state kept in the contacts themselves. False leaves the campaign unchanged.
bool UseContactGroup(FollowUpList &campaign, const QString &file, const QString &tableText);
bool UseContactFolder(FollowUpList &campaign, const QString &tableText);
