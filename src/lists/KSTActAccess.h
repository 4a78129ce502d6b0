#pragma once

#include "lists/ContactListSource.h"

// A contact database as an address list: one file of many vCards, its groups the cards'
// CATEGORIES, a subgroup the category "Parent/Child". The table text is the group's key
// and name joined by U+0001 (a subgroup: its name and its parent's key); the group's
// cards are the rows. Deleting a row takes the card out of the group only.
class KSTActAccess : public ContactListSource
{
public:
    KSTActAccess();

    bool OpenDtb(const QString &location, const QString &type) override;
    bool OpenTable(const QString &tableText) override;
    void DeleteEntry() override;

    // The category a table text stands for; the empty text for none.
    static QString CategoryOf(const QString &tableText);
    // The table text of a group and of a subgroup.
    static QString GroupTableText(const QString &group);
    static QString SubgroupTableText(const QString &parent, const QString &subgroup);
    // Every category of the file's cards, sorted: the groups, with subgroups as
    // "Parent/Child".
    static QStringList Groups(const QString &file);

protected:
    bool isRow(const VCard &card) const override;
    void makeRow(VCard &card) const override;

private:
    QString m_file;
    QString m_category;
};

// A card's categories, unescaped.
QStringList CardCategories(const VCard &card);
