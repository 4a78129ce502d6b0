#pragma once

#include "ConditionText.h"
#include "RawSql.h"
#include "ScriptedPrompts.h"
#include "TempHome.h"

#include "lists/KSTAccess.h"
#include "lists/KSTDataSource.h"
#include "lists/QueryText.h"
#include "tabledb/TableDatabase.h"

#include <gtest/gtest.h>

// The test lists' table "Address List": a key, the address, a name that takes no empty
// text, and columns of each kind a condition compares.
inline TableDef AddressListTable()
{
    TableDef table{QStringLiteral("Address List"), {}, {}};
    FieldDef name = MakeField(QStringLiteral("Name"), FieldType::Text, 8);
    name.allowZeroLength = false;
    table.fields << MakeAutoIncrementField(QStringLiteral("ID"))
                 << MakeField(QStringLiteral("EmailAddress"), FieldType::Text, 60) << name
                 << MakeField(QStringLiteral("City"), FieldType::Text, 30) << MakeField(QStringLiteral("Age"), FieldType::Integer)
                 << MakeField(QStringLiteral("Joined"), FieldType::Date) << MakeField(QStringLiteral("Active"), FieldType::Boolean)
                 << MakeField(QStringLiteral("NextMailingDate"), FieldType::Date)
                 << MakeField(QStringLiteral("FollowUpStatus"), FieldType::Single);
    table.indexes << IndexDef{QStringLiteral("EmailAddress"), {QStringLiteral("EmailAddress")}, false, false, false, true};
    return table;
}

// A list file in the data folder with the table "Address List" and a few recipients.
class ListFileTest : public DataFolderTest
{
protected:
    struct Recipient {
        const char *email;
        const char *city;
        int age;
        bool active;
    };

    void SetUp() override
    {
        listFile = home.file(QStringLiteral("News.mdb"));
        TableDatabase db;
        ASSERT_FALSE(db.Create(listFile));
        ASSERT_FALSE(db.CreateTable(AddressListTable()));
        const Recipient recipients[] = {
            {"ann@x.org", "London", 30, true},   {"bob@x.org", "Paris", 30, false},
            {"cid@x.org", "Berlin", 30, true},   {"dee@x.org", "London", 41, true},
            {"eve@x.org", "' OR 1=1 --", 30, true},
        };
        for (const Recipient &r : recipients) {
            ASSERT_TRUE(db.Execute(QStringLiteral("INSERT INTO [Address List] (EmailAddress, City, Age, Active, Joined) "
                                                  "VALUES ('%1', %2, %3, %4, #1/15/2004#)")
                                       .arg(QLatin1String(r.email), QuoteSql(QString::fromUtf8(r.city)))
                                       .arg(r.age)
                                       .arg(r.active ? QStringLiteral("True") : QStringLiteral("False")))
                            .ok());
        }
    }

    static QString QuoteSql(QString text)
    {
        return QLatin1Char('\'') + text.replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
    }

    // A data source on the test list, as a caller sets one up.
    void point(KSTDataSource &list, const QString &table = QStringLiteral("Address List"))
    {
        list.Location = listFile;
        list.Table = table;
        list.DatabaseType.clear();
    }

    // The addresses of the rows the list is open on, in order.
    static QStringList addresses(KSTDataSource &list)
    {
        QStringList found;
        for (list.MoveFirst(); !list.Eof(); list.MoveNext())
            found << list.Fields().item(QStringLiteral("EmailAddress"))->Text();
        return found;
    }

    QVariant raw(const QString &sql) const { return RawValue(listFile, sql); }

    ScriptedPrompts prompts;
    QString listFile;
};
