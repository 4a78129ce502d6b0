/*
 * Fixture for delivery tests. SetUp clears the global account list, loads a configuration and
 * stores a demo delivery-service account. It then saves a campaign that points at News.mdb in the
 * test's home, with a query and one mailing sent through that account. writeList fills the list
 * table, and waitForEnd runs an event loop until the delivery window closes, while ScriptedPrompts
 * answers any prompt.
 */
#pragma once

#include "FakeServiceSocket.h"
#include "ScriptedServiceSocket.h"
#include "ScriptedPrompts.h"
#include "TempHome.h"
#include "config/CampaignStore.h"
#include "config/ConfigDatabase.h"
#include "config/Configuration.h"
#include "config/FollowUpMail.h"
#include "lists/KSTField.h"
#include "config/EmailAccounts.h"
#include "config/FollowUpList.h"
#include "config/KSTMailing.h"
#include "core/Settings.h"
#include "core/Windows1252.h"
#include "delivery/frmEmailDelivery.h"
#include "delivery/frmTidemark.h"
#include "lists/KSTDataSource.h"
#include "lists/QueryText.h"
#include "tabledb/TableDatabase.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

// The delivery-service account the tests send through, stored and registered; null when
// it could not be stored.
inline std::shared_ptr<KSTEmailAccount> AddDemoServiceAccount()
{
    auto account = std::make_shared<KSTEmailAccount>();
    account->AccountName = QStringLiteral("Shop");
    account->AccountType = kAccountTypeSkyvern;
    account->EmailAddress = QStringLiteral("Demo Shop <demo@example.org>");
    account->User = QStringLiteral("demo");
    account->Password = QStringLiteral("s3cret");
    // Only an account that saved is added to the global list, keyed by its ID.
    if (!account->SaveToAccess())
        return nullptr;
    AllEmailAccounts().Add(account, AccountKey(account->ID));
    return account;
}

// One recipient row of the test list.
struct TestRecipient {
    const char *email;
    const char *firstName;
    const char *city;
};

// A data folder with a configuration, a delivery-service account, a campaign whose list
// is a table database in the folder, and one mailing.
class DeliveryFixture : public DataFolderTest
{
protected:
    void SetUp() override
    {
        // The account list is global, so accounts left by an earlier test are dropped first;
        // TearDown clears it again.
        AllEmailAccounts().Clear();
        CampaignConfiguration configuration(campaigns);
        LoadConfiguration(configuration);
        SaveSetting(kProductName, QStringLiteral("Main"), QStringLiteral("HasConfiguredEmail"), QStringLiteral("1"));

        account = AddDemoServiceAccount();
        // A failed ASSERT in SetUp returns from it, and gtest then skips the test body.
        ASSERT_TRUE(account);

        listFile = home.file(QStringLiteral("News.mdb"));
        campaign = FollowUpList::NewCampaign(QStringLiteral("Garden News"));
        campaign->DatabaseFile = listFile;
        campaign->DatabaseTable = QStringLiteral("Address List");
        campaign->DatabaseType.clear();
        campaign->FollowUpAddress = QStringLiteral("EmailAddress");
        campaign->SmtpEmailAddress = QStringLiteral("list@example.org");
        KSTDataSource queries;
        // The condition is a run of parts joined by kConditionPartSeparator (field City, operator
        // =, value London) and closed by kConditionEnd.
        queries.AddQuery(QStringLiteral("Londoners"), QStringLiteral("|nonex|") + kConditionPartSeparator + QStringLiteral("City")
                                                          + kConditionPartSeparator + QStringLiteral("=")
                                                          + kConditionPartSeparator + QStringLiteral("London")
                                                          + kConditionPartSeparator + kConditionEnd);
        campaign->queries = queries.SerializeQueries();
        ASSERT_TRUE(campaign->SaveToAccess());
        campaigns.Add(campaign, CampaignKey(campaign->Identifier));

        mailing = std::make_shared<KSTMailing>();
        mailing->Owner = campaign->Identifier;
        mailing->MailingName = QStringLiteral("Spring");
        // The bracketed names match the FirstName and City columns that writeList creates.
        mailing->MsgSubject = QStringLiteral("Hello [FirstName]");
        mailing->MsgPlainText = QStringLiteral("Dear [FirstName] from [City]");
        mailing->EmailAccount = account->ID;
        mailing->ChooseImmediateDelivery(QDateTime::currentDateTime());
        ASSERT_TRUE(mailing->SaveToAccess());
        campaign->AddMailing(mailing);
    }
    void TearDown() override { AllEmailAccounts().Clear(); }

    void writeList(const std::vector<TestRecipient> &rows)
    {
        TableDatabase db;
        // Create, CreateTable and the transaction calls give a value that is false on success, so
        // ASSERT_FALSE stops at the first problem.
        ASSERT_FALSE(db.Create(listFile));
        TableDef table{QStringLiteral("Address List"), {}, {}};
        table.fields << MakeAutoIncrementField(QStringLiteral("ID")) << MakeField(QStringLiteral("EmailAddress"), FieldType::Text, 80)
                     << MakeField(QStringLiteral("FirstName"), FieldType::Text, 40)
                     << MakeField(QStringLiteral("City"), FieldType::Text, 40);
        ASSERT_FALSE(db.CreateTable(table));
        // All rows go in one transaction; ID is an auto-increment field, so the INSERT leaves it
        // out.
        ASSERT_FALSE(db.BeginTrans());
        for (const TestRecipient &r : rows) {
            // Makes an SQL literal with single quotes doubled ('O'Hara' becomes 'O''Hara'), or
            // NULL for a null pointer.
            auto quoted = [](const char *text) {
                return text ? QLatin1Char('\'') + QString::fromUtf8(text).replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'')
                            : QStringLiteral("NULL");
            };
            ASSERT_TRUE(db.Execute(QStringLiteral("INSERT INTO [Address List] (EmailAddress, FirstName, City) VALUES (%1, %2, %3)")
                                       .arg(quoted(r.email), quoted(r.firstName), quoted(r.city)))
                            .ok());
        }
        ASSERT_FALSE(db.CommitTrans());
    }

    // Runs until the engine's window closes (or the test status is final).
    static bool waitForEnd(frmEmailDelivery &engine, int timeoutMs = 30000)
    {
        // If the window is already closed, returns at once without running a loop.
        if (engine.IsClosed())
            return true;
        QEventLoop loop;
        // The loop ends on Closed, on TestStatusFinal or at the timeout. Only a closed window
        // gives true, so a final test status alone returns false.
        QObject::connect(&engine, &frmEmailDelivery::Closed, &loop, &QEventLoop::quit);
        QObject::connect(&engine, &frmEmailDelivery::TestStatusFinal, &loop, &QEventLoop::quit);
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
        return engine.IsClosed();
    }

    // Installed for the whole test, so prompts raised during it are recorded and answered from its
    // queue.
    ScriptedPrompts prompts;
    CampaignCollection campaigns;
    std::shared_ptr<KSTEmailAccount> account;
    std::shared_ptr<FollowUpList> campaign;
    std::shared_ptr<KSTMailing> mailing;
    QString listFile;
};
