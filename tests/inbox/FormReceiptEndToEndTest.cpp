/*
 * Runs the real "orbelle inbox" program against a local Dovecot server to check that mailed shop
 * receipts become address-list records. SetUp skips when Dovecot cannot start, then adds a City
 * column and clears the email account registry. saveCampaign stores a POP3S account and a form
 * definition, deliver drops raw messages into the mailbox, and run starts the program as a
 * separate process on the same home folder. Results are read back from the list database and the
 * mailbox count.
 */
#include "DovecotPeer.h"
#include "ListMaintenanceFixture.h"
#include "ScriptedPrompts.h"

#include "config/CampaignStore.h"
#include "config/ConfigDatabase.h"
#include "config/EmailAccounts.h"
#include "inbox/FormHandler.h"

#include <QProcess>

namespace {

// Decodes UTF-8 so that the expected strings can hold "Zoë", "Köln" and Cyrillic names.
QString u(const char *text)
{
    return QString::fromUtf8(text);
}

// A shop's order receipt, plain text and XML, mailed to the campaign's mailbox and read by
// "orbelle inbox": each becomes a record with the form's fields.
class FormReceiptEndToEndTest : public ListMaintenanceFixture
{
protected:
    void SetUp() override
    {
        // Skips before the base setup runs, so no list is created when the mail server is
        // unavailable.
        if (!dovecot.problem().isEmpty())
            GTEST_SKIP() << dovecot.problem().toStdString();
        ListMaintenanceFixture::SetUp();
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(u("QSQLITE"), u("form-columns"));
            db.setDatabaseName(campaign->DatabaseFile);
            ASSERT_TRUE(db.open());
            ASSERT_TRUE(QSqlQuery(db).exec(u("ALTER TABLE \"Address List\" ADD COLUMN City TEXT")));
        }
        QSqlDatabase::removeDatabase(u("form-columns"));
        AllEmailAccounts().Clear();
        CampaignCollection loaded;
        CampaignConfiguration configuration(loaded);
        LoadConfiguration(configuration);
    }
    void TearDown() override { AllEmailAccounts().Clear(); }

    // DeleteMessages makes the program remove each message it handled, which the tests confirm
    // through the mailbox count. Mode 3 turns a repeat order into an update of the existing
    // record.
    void saveCampaign(const QString &delimiter)
    {
        KSTEmailAccount account;
        account.AccountType = kAccountTypePop;
        account.AccountName = u("Orders");
        account.EmailAddress = u("News <news@shop.example>");
        account.POPServer = u("localhost");
        account.PortPOP = dovecot.pop3sPort();
        account.POPUser = u("alice");
        account.POPPassword = u("secret");
        account.MailSecurity = kMailSecurityTls;
        account.MailCAFile = dovecot.caFile();
        account.DeleteMessages = true;
        ASSERT_TRUE(account.SaveToAccess());
        campaign->EmailAccountForSubscriptions = account.ID;
        campaign->SubjectToSubscribe = u("New order|");
        campaign->HandleDuplicateMode = 3;
        campaign->FormHandler.isActivated = true;
        campaign->FormHandler.Delimiter = delimiter;
        // Items are given as brace lists in the order target, end delimiter, begin delimiter and
        // look-for. The FileAs item joins a literal with the found first name.
        StoreFormItems(campaign->FormHandler,
                       {{u("EmailAddress"), u("End Of Line"), u("Default Delimiter"), u("E-mail")},
                        {u("FirstName"), u("End Of Line"), u("Default Delimiter"), u("First name")},
                        {u("City"), u("End Of Line"), u("Default Delimiter"), u("Town")},
                        {u("FileAs"), u("End Of Line"), u("Default Delimiter"), u("&'Customer '&FirstName")}});
        ASSERT_TRUE(campaign->SaveToAccess());
    }

    // ORBELLE_HOME points the child process at the test's home, so it reads the campaign saved
    // here and writes into the same list. Standard error is handed back for failure messages.
    int run(QString &errors)
    {
        QProcess orbelle;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u("ORBELLE_HOME"), home.path());
        orbelle.setProcessEnvironment(environment);
        orbelle.start(u(ORBELLE_BINARY), {u("inbox")});
        EXPECT_TRUE(orbelle.waitForFinished(60000));
        errors = QString::fromUtf8(orbelle.readAllStandardError());
        return orbelle.exitCode();
    }

    DovecotPeer dovecot;
    ScriptedPrompts prompts;
};

TEST_F(FormReceiptEndToEndTest, ADelimitedReceiptBecomesARecordAndUpdatesIt)
{
    addRows({u("pat@example.org")});
    saveCampaign(u(":"));
    dovecot.deliver(u("4001.M1P1.test"),
                    "From: Web Shop <orders@webshop.example>\r\nTo: news@shop.example\r\nSubject: New order 1001\r\n"
                    "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                    "Thank you for your order.\r\n\r\nFirst name: Zo\xC3\xAB\r\nE-mail: zoe@example.de\r\nTown: K\xC3\xB6ln\r\n");
    // A receipt without an address matches the rule but stores nothing.
    dovecot.deliver(u("4002.M1P1.test"),
                    "From: Web Shop <orders@webshop.example>\r\nTo: news@shop.example\r\nSubject: New order 1002\r\n\r\n"
                    "First name: Nobody\r\nTown: Nowhere\r\n");
    QString errors;
    ASSERT_EQ(run(errors), 0) << errors.toStdString();
    // The receipt without an address leaves no row, and its message is still removed from the
    // mailbox like the stored one.
    EXPECT_EQ(rows(u("EmailAddress, FirstName, City, FileAs")),
              QStringList({u("pat@example.org|Old||"), u("zoe@example.de|Zoë|Köln|Customer Zoë")}));
    EXPECT_EQ(dovecot.messageCount(), 0);

    // A later order from the same customer updates the record (duplicate mode 3).
    dovecot.deliver(u("4003.M1P1.test"),
                    "From: Web Shop <orders@webshop.example>\r\nTo: news@shop.example\r\nSubject: New order 1003\r\n\r\n"
                    "E-mail: ZOE@example.de\r\nTown: Bonn\r\n");
    ASSERT_EQ(run(errors), 0) << errors.toStdString();
    EXPECT_EQ(rows(u("EmailAddress, FirstName, City")), QStringList({u("pat@example.org|Old|"), u("ZOE@example.de|Zoë|Bonn")}));
}

TEST_F(FormReceiptEndToEndTest, AnXmlReceiptBecomesARecord)
{
    saveCampaign(u("XML"));
    // The wizard's items name the elements; the XML names them in their own case.
    StoreFormItems(campaign->FormHandler, {{u("EmailAddress"), u("End Of Line"), u("Default Delimiter"), u("email")},
                                           {u("FirstName"), u("End Of Line"), u("Default Delimiter"), u("first")},
                                           {u("City"), u("End Of Line"), u("Default Delimiter"), u("town")}});
    // Saved again because the items were replaced after saveCampaign had already stored the first
    // set.
    ASSERT_TRUE(campaign->SaveToAccess());
    dovecot.deliver(u("4101.M1P1.test"),
                    "From: Web Shop <orders@webshop.example>\r\nTo: news@shop.example\r\nSubject: New order 2001\r\n"
                    "Content-Type: text/plain; charset=utf-8\r\n\r\n"
                    "<XML><order><first>\xD0\x90\xD0\xBD\xD0\xBD\xD0\xB0</first><email>anna@example.ru</email>"
                    "<town>O'Fallon; &lt;MO&gt;</town></order></XML>\r\n");
    QString errors;
    ASSERT_EQ(run(errors), 0) << errors.toStdString();
    // The "&lt;" and "&gt;" entities are decoded, and the apostrophe and semicolon are stored
    // unchanged.
    EXPECT_EQ(rows(u("EmailAddress, FirstName, City")), QStringList{u("anna@example.ru|Анна|O'Fallon; <MO>")});
}

} // namespace
