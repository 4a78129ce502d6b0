#pragma once

#include "lists/ContactListSource.h"

// A contact folder as an address list: a folder of vCards, one per file, under the
// contacts root (OutlookOptions). The table text names the folder from the root, its
// names joined by U+0001; every card in it is a row. Deleting a row deletes its card.
class KSTOutlookAccess : public ContactListSource
{
public:
    KSTOutlookAccess();

    bool OpenDtb(const QString &location, const QString &type) override;
    bool OpenTable(const QString &tableText) override;
    void DeleteEntry() override;
    // Whether a contact of the folder has this address in the field.
    bool DoesAddressExist(const QString &field, const QString &address);

    // The folder a table text stands for, or the empty text when a part of it is no plain
    // folder name (a stored text cannot lead outside the root).
    static QString FolderOf(const QString &root, const QString &tableText);

protected:
    bool isRow(const VCard &) const override { return true; }
    void makeRow(VCard &) const override {}
};
