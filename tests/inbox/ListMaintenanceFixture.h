/*
 * Sets up one campaign whose list is an empty SQLite table in the temporary data folder, and
 * registers it in a campaign collection under its list name. Tests insert rows through their own
 * Qt SQL connection, run list code against the campaign, and then read the table and the
 * suppression files straight from disk, so the checks never go through the code under test. Each
 * helper opens and removes its own named connection, so the helpers can be called in any order
 * after SetUp.
 */
#pragma once

#include "TempHome.h"

#include "config/EmailAccounts.h"
#include "config/FollowUpList.h"
#include "core/Settings.h"
#include "lists/SuppressionLists.h"
#include "tabledb/TableDatabase.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>

#include <gtest/gtest.h>

#include <ostream>

// Texts in failure messages as text.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

// A campaign over an SQLite list in a fresh data folder, with helpers that read the rows
// and suppression files as they lie on disk.
class ListMaintenanceFixture : public DataFolderTest
{
protected:
    // The campaign's address, progress, next-date and sender-name fields hold the same names as
    // the columns created below, which is how list code finds those columns.
    void SetUp() override
    {
        campaign = std::make_shared<FollowUpList>();
        campaign->ListName = QStringLiteral("News");
        campaign->DatabaseFile = home.file(QStringLiteral("news.mdb"));
        campaign->DatabaseTable = QStringLiteral("Address List");
        campaign->FollowUpAddress = QStringLiteral("EmailAddress");
        campaign->FollowUpProgress = QStringLiteral("FollowUpStatus");
        campaign->NextFollowUp = QStringLiteral("NextMailingDate");
        campaign->ExtractSenderNameField = QStringLiteral("FirstName");
        campaign->SubjectToSubscribe = QStringLiteral("Subscribe News");
        campaign->SubjectToUnsubscribe = QStringLiteral("Remove News");
        campaigns.Add(campaign, campaign->ListName);

        TableDatabase db;
        // Create and CreateTable return a status that is false on success, hence ASSERT_FALSE; a
        // fatal failure here keeps the test body from running.
        ASSERT_FALSE(db.Create(campaign->DatabaseFile));
        // FileAs is created although the campaign names no field for it; the subscriber tests read
        // it back to see what list code writes there.
        TableDef table{campaign->DatabaseTable, {}, {}};
        table.fields << MakeAutoIncrementField(QStringLiteral("ID")) << MakeField(QStringLiteral("EmailAddress"), FieldType::Text, 120)
                     << MakeField(QStringLiteral("FirstName"), FieldType::Text, 60) << MakeField(QStringLiteral("FileAs"), FieldType::Text, 120)
                     << MakeField(QStringLiteral("FollowUpStatus"), FieldType::Long)
                     << MakeField(QStringLiteral("NextMailingDate"), FieldType::Date);
        ASSERT_FALSE(db.CreateTable(table));
    }

    // Rows are written past the program, as another tool would have.
    void addRows(const QStringList &addresses, int progress = 2)
    {
        // A named connection keeps these writes apart from the one rows() uses; it is removed at
        // the end so the next call can add it again.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fixture-rows"));
        {
            db.setDatabaseName(campaign->DatabaseFile);
            ASSERT_TRUE(db.open());
            // All inserts go in one transaction and are committed together, which matters for the
            // 1301-row chunk test.
            db.transaction();
            QSqlQuery insert(db);
            // Every seeded row gets the same first name and next mailing date, so old rows can be
            // told apart from rows list code adds; ID is left to auto-increment and FileAs stays
            // empty.
            insert.prepare(QStringLiteral("INSERT INTO \"Address List\" (EmailAddress, FirstName, FollowUpStatus, NextMailingDate) "
                                          "VALUES (?, 'Old', ?, '2026-01-01 00:00:00')"));
            for (const QString &address : addresses) {
                insert.addBindValue(address);
                insert.addBindValue(progress);
                ASSERT_TRUE(insert.exec());
            }
            db.commit();
            db.close();
        }
        // The handle is dropped before removeDatabase, because Qt removes a connection cleanly
        // only once no QSqlDatabase copy still refers to it.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("fixture-rows"));
    }

    // Each row's columns joined by "|", in row order.
    QStringList rows(const QString &columns = QStringLiteral("EmailAddress, FirstName"))
    {
        QStringList result;
        {
            // Both handles live in this inner scope, so they are gone when removeDatabase runs
            // below.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fixture-read"));
            db.setDatabaseName(campaign->DatabaseFile);
            // If the file cannot be opened the result stays empty, so a missing list reads as no
            // rows.
            if (db.open()) {
                QSqlQuery query(db);
                // columns is pasted in as SQL text, so callers pass a column list; ORDER BY ID
                // gives insertion order because ID auto-increments.
                query.exec(QStringLiteral("SELECT ") + columns + QStringLiteral(" FROM \"Address List\" ORDER BY ID"));
                while (query.next()) {
                    QStringList values;
                    for (int i = 0; i < query.record().count(); ++i)
                        values << query.value(i).toString();
                    // Example: a row with EmailAddress "a", FirstName "Old" and an empty FileAs
                    // gives "a|Old|".
                    result << values.join(QLatin1Char('|'));
                }
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("fixture-read"));
        return result;
    }

    // Counts rows by reading only the ID column.
    qsizetype rowCount() { return rows(QStringLiteral("ID")).size(); }

    static QStringList listed(const QString &campaignName, SuppressionKind kind)
    {
        // Splits the file at ";" and drops empty parts, so a trailing separator adds no entry;
        // entries come back in file order.
        return ReadSuppressionContent(SuppressionListPath(campaignName, kind)).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    }

    // The campaign's mail comes from POP3 account 7, "News <news@shop.example>", and
    // subscribers are added without asking.
    void receiveThroughNewsAccount()
    {
        // Clearing first leaves account 7 as the only registered account.
        AllEmailAccounts().Clear();
        auto account = std::make_shared<KSTEmailAccount>();
        account->ID = 7;
        account->AccountType = kAccountTypePop;
        account->EmailAddress = QStringLiteral("News <news@shop.example>");
        // The account is keyed by its ID written as text.
        AllEmailAccounts().Add(account, QStringLiteral("7"));
        campaign->EmailAccountForSubscriptions = 7;
        SaveSetting(kProductName, QStringLiteral("Main"), QStringLiteral("AskSubscribers"), QStringLiteral("0"));
    }

    // campaigns holds the same object through its shared pointer, so changes a test makes to
    // campaign are seen through the collection.
    CampaignCollection campaigns;
    std::shared_ptr<FollowUpList> campaign;
};
