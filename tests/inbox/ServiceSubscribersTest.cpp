/*
 * Tests for reading new subscribers from a service account instead of a mailbox.
 * ParseServiceSubscribers splits the service's text into items, and frmCheckInbox asks a
 * frmTidemark client for them over a scripted or closing socket. Items with an address become
 * NelMessage objects that go to an InboxHandler; the tests check their fields, the handler's mode,
 * and the states the account's entry passes through. runCheck runs one complete check in an event
 * loop until processEnded, or for at most 30 seconds. Items the handler did not process are handed
 * on again at the next check.
 */
#include "ScriptedPrompts.h"
#include "ScriptedServiceSocket.h"
#include "TempHome.h"

#include "config/EmailAccounts.h"
#include "config/FollowUpList.h"
#include "config/KSTEmailAccount.h"
#include "delivery/frmTidemark.h"
#include "inbox/InboxHandler.h"
#include "inbox/ServiceSubscribers.h"
#include "inbox/frmCheckInbox.h"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Items end with the END-OF-ITEM marker, and "#delimit#" separates subject, date, IP and submitted
// text. The second item has an empty address, and the trailing stray text has no parts.
const QString kItems = QStringLiteral(
    "Subject: Subscribe Garden News\r\n#delimit#Date: Sun, 13 Dec 2026 10:00:00 +0000\r\n#delimit#IP: 192.0.2.7\r\n"
    "#delimit#Name: Tess\r\nEmail: tess@example.org\r\n"
    "\r\n----------END-OF-ITEM------------"
    "Subject: Subscribe Garden News\r\n#delimit#Date: Sun, 13 Dec 2026 10:01:00 +0000\r\n#delimit#IP: 192.0.2.8\r\n"
    "#delimit#Name: Nobody\r\nEmail: \r\n"
    "\r\n----------END-OF-ITEM------------"
    "Subject: ignore me\r\n#delimit#Date: Sun, 13 Dec 2026 10:02:00 +0000\r\n#delimit#IP: 192.0.2.9\r\n"
    "#delimit#Email: ann@example.org\r\n"
    "\r\n----------END-OF-ITEM------------"
    "a stray line without parts");

TEST(ServiceSubscribers, ItemsAreSplitIntoTheirPartsAndShortOnesPassedOver)
{
    const QList<ServiceSubscriber> items = ParseServiceSubscribers(kItems);
    // The stray text after the last marker has too few parts and is dropped, which leaves three
    // items; the item with an empty address is still parsed here.
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0].subject, QStringLiteral("Subscribe Garden News"));
    EXPECT_EQ(items[0].date, QStringLiteral("Sun, 13 Dec 2026 10:00:00 +0000"));
    EXPECT_EQ(items[0].ip, QStringLiteral("192.0.2.7"));
    EXPECT_EQ(items[0].text, QStringLiteral("Name: Tess\r\nEmail: tess@example.org\r\n"));
    EXPECT_EQ(items[2].subject, QStringLiteral("ignore me"));
    // A submitted text that holds the delimiter itself stays whole.
    const auto odd = ParseServiceSubscribers(QStringLiteral("Subject: s\r\n#delimit#Date: d\r\n#delimit#IP: i\r\n#delimit#a\r\n#delimit#b"));
    ASSERT_EQ(odd.size(), 1);
    EXPECT_EQ(odd[0].text, QStringLiteral("a\r\n#delimit#b"));
    EXPECT_TRUE(ParseServiceSubscribers(QString()).isEmpty());
}

// A service that takes the request and closes the connection without an answer.
class ClosingServiceSocket : public ServiceSocket
{
public:
    // Reports the connection on the next event-loop turn, as a real socket would, rather than
    // inside the call.
    void connectToHost(const QString &, quint16, bool) override
    {
        QTimer::singleShot(0, this, [this] {
            m_open = true;
            Q_EMIT connected();
        });
    }
    qint64 write(const QByteArray &data) override
    {
        // Once the request's closing element has been written, the socket drops the connection
        // without sending anything back.
        if (data.endsWith("<FinishedXMLStream>"))
            QTimer::singleShot(0, this, [this] {
                m_open = false;
                Q_EMIT disconnected();
            });
        // After the close, writes report failure with -1.
        return m_open ? data.size() : -1;
    }
    QByteArray readAll() override { return {}; }
    void close() override { m_open = false; }
    bool isConnected() const override { return m_open; }

private:
    bool m_open = false;
};

class SubscriberHandler : public InboxHandler
{
public:
    MessageRelevance IsRelevantMessage(const NelMessage &message, int mode) override
    {
        asked << message.MsgSubject;
        modes << mode;
        // Subjects starting with "Subscribe" are relevant with type 1 for "Garden News"; any other
        // subject gets a default, not relevant, answer.
        return message.MsgSubject.startsWith(QLatin1String("Subscribe")) ? MessageRelevance{1, QStringLiteral("Garden News")}
                                                                          : MessageRelevance{};
    }
    bool ProcessMessages(const QList<NelMessage> &batch) override
    {
        batches << batch;
        // Setting this to false simulates a handler that refuses the batch, so the subscribers
        // must be kept for the next check.
        return processes;
    }
    bool processes = true;
    QStringList asked;
    QList<int> modes;
    QList<QList<NelMessage>> batches;
};

class CheckSubscribersTest : public DataFolderTest
{
protected:
    void SetUp() override
    {
        // The account registry is global, so it is emptied before and after each test; only
        // account 12 is then listed.
        AllEmailAccounts().Clear();
        account = std::make_shared<KSTEmailAccount>();
        account->ID = 12;
        account->AccountName = QStringLiteral("Shop");
        account->AccountType = kAccountTypeSkyvern;
        account->EmailAddress = QStringLiteral("demo@example.org");
        account->User = QStringLiteral("demo");
        account->Password = QStringLiteral("s3cret");
        AllEmailAccounts().Add(account, AccountKey(account->ID));
    }
    void TearDown() override { AllEmailAccounts().Clear(); }

    // One check whose service answers with the script; the states of the account's entry.
    QList<InboxAccountState> runCheck(SubscriberHandler &handler, ScriptedServiceSocket::FieldScript script)
    {
        return runCheck(handler, [script] { return std::make_unique<ScriptedServiceSocket>(script); });
    }
    QList<InboxAccountState> runCheck(SubscriberHandler &handler, std::function<std::unique_ptr<ServiceSocket>()> service)
    {
        // An empty collection: the check still asks the service.
        CampaignCollection campaigns;  // the service is asked whether a campaign uses it or not
        frmCheckInbox check;
        check.SetFollowUpDefinitions(campaigns);
        // The handler's recorded modes show this value, 3, being passed to each relevance
        // question.
        check.SetModus(3);
        check.SetHandler(&handler);
        // A new client is built for each request from a fresh socket made by the given factory,
        // with no lookup and a fixed server.
        check.SetServiceClientFactory([service] {
            auto *client = new frmTidemark(service(), std::make_unique<NoLookup>());
            client->SetServerToUse(QStringLiteral("svc.example:1023"));
            return client;
        });
        QList<InboxAccountState> states;
        QStringList listed;
        QObject::connect(&check, &frmCheckInbox::accountListed, [&](const QString &key, const QString &) { listed << key; });
        QObject::connect(&check, &frmCheckInbox::accountState, [&](const QString &key, InboxAccountState state) {
            // Only state changes of account 12's entry are recorded.
            if (key == AccountKey(12))
                states << state;
        });
        QEventLoop loop;
        bool ended = false;
        QObject::connect(&check, &AutomaticProcess::processEnded, &loop, [&] {
            ended = true;
            loop.quit();
        });
        // Stops the loop if the check never ends, so a hang fails on ended rather than blocking
        // the run.
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        check.StartProcess();
        loop.exec();
        EXPECT_TRUE(ended);
        EXPECT_EQ(listed, QStringList{AccountKey(12)});
        return states;
    }

    std::shared_ptr<KSTEmailAccount> account;
};

TEST_F(CheckSubscribersTest, NewSubscribersWithAnAddressAreHandedOnAsMessagesOfTheAccount)
{
    ScriptedPrompts prompts;
    SubscriberHandler handler;
    QStringList request;
    const auto states = runCheck(handler, [&](const QStringList &fields) {
        request = fields;
        return ServiceAnswer(QStringLiteral("HereAreNewSubscribers"), [](SVXMLResponse &r) { r.MessageToUser = kItems; });
    });
    ASSERT_GE(request.size(), 3);
    // The request's first three fields are the command, the account's User and its Password.
    EXPECT_EQ(request.mid(0, 3), (QStringList{QStringLiteral("RetrieveSubscribers"), QStringLiteral("demo"), QStringLiteral("s3cret")}));
    EXPECT_EQ(states, (QList<InboxAccountState>{InboxAccountState::Task, InboxAccountState::Done}));
    // The item without an address is not even asked about.
    EXPECT_EQ(handler.asked, (QStringList{QStringLiteral("Subscribe Garden News"), QStringLiteral("ignore me")}));
    EXPECT_EQ(handler.modes, (QList<int>{3, 3}));
    ASSERT_EQ(handler.batches.size(), 1);
    ASSERT_EQ(handler.batches[0].size(), 1);
    // The message's recipient, origin and folder come from the account: EmailAddress, the ID as
    // text, and User. The submitted text becomes MsgText.
    const NelMessage &m = handler.batches[0][0];
    EXPECT_EQ(m.MsgSubject, QStringLiteral("Subscribe Garden News"));
    EXPECT_EQ(m.MsgText, QStringLiteral("Name: Tess\r\nEmail: tess@example.org\r\n"));
    EXPECT_EQ(m.MsgTo, QStringLiteral("demo@example.org <demo@example.org>"));
    EXPECT_EQ(m.MsgOrigAddress, QStringLiteral("demo@example.org"));
    EXPECT_EQ(m.MsgOrigName, QStringLiteral("demo@example.org"));
    EXPECT_EQ(m.OrigAccount, QStringLiteral("12"));
    EXPECT_EQ(m.OrigFolder, QStringLiteral("demo"));
    // The ID is "1" even though Tess was the first of three items, which the handler saw in order.
    EXPECT_EQ(m.MsgID, QStringLiteral("1"));
    EXPECT_EQ(m.MessageProcessType, 1);
    EXPECT_EQ(m.RelevantFor, QStringLiteral("Garden News"));
    EXPECT_TRUE(prompts.texts().isEmpty()) << prompts.texts().join(u'|').toStdString();
}

TEST_F(CheckSubscribersTest, SubscribersThatCouldNotBeProcessedAreHandedOnAgainAtTheNextCheck)
{
    ScriptedPrompts prompts;
    SubscriberHandler refusing;
    refusing.processes = false;
    const auto here = [](const QStringList &) {
        return ServiceAnswer(QStringLiteral("HereAreNewSubscribers"), [](SVXMLResponse &r) { r.MessageToUser = kItems; });
    };
    // A refused batch ends the entry with Warning rather than Done.
    EXPECT_EQ(runCheck(refusing, here), (QList<InboxAccountState>{InboxAccountState::Task, InboxAccountState::Warning}));
    ASSERT_EQ(refusing.batches.size(), 1);

    // The service has nothing new now; the kept subscriber goes on, once.
    const auto none = [](const QStringList &) { return ServiceAnswer(QStringLiteral("NoNewSubscribers")); };
    SubscriberHandler second;
    // The service has nothing new, yet the kept subscriber is handed on once. After that it is
    // gone, so the third check hands on nothing.
    EXPECT_EQ(runCheck(second, none), (QList<InboxAccountState>{InboxAccountState::Task, InboxAccountState::Done}));
    ASSERT_EQ(second.batches.size(), 1);
    ASSERT_EQ(second.batches[0].size(), 1);
    EXPECT_EQ(second.batches[0][0].MsgText, QStringLiteral("Name: Tess\r\nEmail: tess@example.org\r\n"));
    SubscriberHandler third;
    runCheck(third, none);
    EXPECT_TRUE(third.batches.isEmpty());
}

TEST_F(CheckSubscribersTest, TheOtherAnswersMarkTheEntryAndTheCheckGoesOn)
{
    struct Case {
        const char *answer;
        QList<InboxAccountState> states;
        QStringList shown;
    };
    const Case cases[] = {
        {"NoNewSubscribers", {InboxAccountState::Task, InboxAccountState::Done}, {}},
        // A refused login leaves the entry as it was; the client told the user.
        {"Login failed", {InboxAccountState::Task},
         {QStringLiteral("Login failed to demo. Please check your username and password")}},
        // A service that closes without an answer: the entry gets a warning.
        {nullptr, {InboxAccountState::Task, InboxAccountState::Warning}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer ? c.answer : "closed");
        ScriptedPrompts prompts;
        SubscriberHandler handler;
        const QString answer = QString::fromLatin1(c.answer);
        // The answer is copied into a QString first, so the lambda holds its own value and not the
        // case's pointer.
        const auto states = c.answer ? runCheck(handler, [answer](const QStringList &) { return ServiceAnswer(answer); })
                                     : runCheck(handler, [] { return std::make_unique<ClosingServiceSocket>(); });
        EXPECT_EQ(states, c.states);
        EXPECT_TRUE(handler.batches.isEmpty());
        EXPECT_EQ(prompts.texts(), c.shown);
    }
}

} // namespace
