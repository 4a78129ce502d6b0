#pragma once

#include "config/FollowUpList.h"

#include <QStringList>

// The list a new campaign gets: an Access-format list file in the data folder (the
// first free of name.mdb, name1.mdb ...) with the table "Address List": the user's
// fields ("name" + U+00B1 + "Text", "Number", "Date", "Yes/No" or "Currency"; other
// types are left out), then NextMailingDate and FollowUpStatus, and an index on
// EmailAddress. The campaign then points to it; false after a reported error.
inline const QString kNewListTable = QStringLiteral("Address List");
bool CreateDefaultAddressList(FollowUpList &campaign, const QStringList &fieldDefinitions);

// The value every follow-up list shows in place of a column chosen by the program.
inline const QString kAutomaticField = QStringLiteral("-Automatic-");

// What the address-list options dialog edits, and its rules.
class AddressListOptions
{
public:
    enum class FieldList { Address, Progress, NextDate };

    explicit AddressListOptions(const FollowUpList &campaign);

    QString ShownFile() const { return m_shownFile; }
    QString ShownTable() const { return m_shownTable; }
    const QStringList &Columns() const { return m_columns; }
    QString Field(FieldList list) const;
    // Contact folders choose their follow-up fields themselves.
    bool FollowUpFieldsAutomatic() const { return m_outlook; }
    // Text and spreadsheet lists cannot be written: removals go to the negative list.
    bool NegativeListForced() const { return m_readOnlyList; }

    // Takes a column for one list; a column another list holds already is refused with
    // the list's message (false: the choice is undone and the list gets the focus).
    bool Choose(FieldList list, const QString &column);

    bool AllowDuplicates = false;
    bool UseNegativeList = false;

    // OK: refused with a message while no list or no address field is chosen; otherwise
    // the campaign takes the fields and switches (the caller saves it).
    bool Accept(FollowUpList &campaign) const;

private:
    QString m_shownFile, m_shownTable;
    QStringList m_columns;
    QString m_fields[3];
    bool m_outlook = false;
    bool m_readOnlyList = false;
};

// The default-values editor: one row per column of the list with its default.
struct DefaultValueRow {
    QString column;
    QString value;
};
QList<DefaultValueRow> DefaultValueRows(const FollowUpList &campaign, const QStringList &columns);
// Writes the defaults in the stored form and saves the campaign.
void StoreDefaultValues(FollowUpList &campaign, const QList<DefaultValueRow> &rows);
