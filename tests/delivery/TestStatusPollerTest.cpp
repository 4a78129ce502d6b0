/*
 * Tests TestStatusPoller against fake sockets, with no network involved. The poller builds a fresh
 * frmTidemark through the fixture's factory for each request. The fixture logs the poller's
 * Requesting, Answered and CountdownChanged signals. Each case starts a request, accepts the fake
 * connection, checks the bytes written, and feeds back a status answer. The tests then check how
 * the answer's code decides the reported text, whether the answer is final, and whether another
 * countdown and request follow.
 */
#include "FakeServiceSocket.h"
#include "TempHome.h"
#include "delivery/TestStatusPoller.h"
#include "delivery/frmTidemark.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// The status code travels in the answer's MaxMails field and the recipient in UserEmail.
// MessageToUser supplies the text that some codes report on its own.
QByteArray statusAnswer(const QString &responseString, const QString &code)
{
    SVXMLResponse r;
    r.ResponseString = responseString;
    r.MaxMails = code;
    r.MessageToUser = QStringLiteral("Mailbox unavailable");
    r.UserEmail = QStringLiteral("tester@example.org");
    r.JobID = QStringLiteral("T1");
    return WireAnswer(r);
}

// A poller whose clients talk to fake sockets; each request makes one client.
class TestStatusPollerTest : public DataFolderTest
{
protected:
    TestStatusPollerTest()
    {
        QObject::connect(&poller, &TestStatusPoller::Requesting, [this] { events.append(QStringLiteral("Requesting")); });
        QObject::connect(&poller, &TestStatusPoller::Answered, [this](const TestStatus &s) { answers.push_back(s); });
        QObject::connect(&poller, &TestStatusPoller::CountdownChanged, [this](const QString &t) { countdown.append(t); });
        SVXMLCommand login;
        login.UserName = QStringLiteral("demo");
        login.Password = QStringLiteral("s3cret");
        login.UserEmailAddress = QStringLiteral("demo@example.org");
        poller.SetRequest(login, QStringLiteral("T1"));
    }

    // Serves as the poller's client factory. The client takes ownership of its socket, while
    // `sockets` keeps a raw pointer to drive it. A fixed server is set, so no server lookup is
    // needed.
    frmTidemark *newClient()
    {
        auto socket = std::make_unique<FakeServiceSocket>();
        sockets.push_back(socket.get());
        clients.push_back(std::make_unique<frmTidemark>(std::move(socket), std::make_unique<FakeServerLookup>()));
        clients.back()->SetServerToUse(QStringLiteral("svc.example:10230"));
        return clients.back().get();
    }

    // Runs the event loop in 5 ms slices until `done` holds or `ms` runs out. It returns a final
    // check of `done`, so a condition met right at the deadline still counts.
    bool waitFor(const std::function<bool()> &done, int ms = 5000)
    {
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return done();
    }

    // Declared before `poller`, so the clients and sockets are still alive while the poller is
    // destroyed.
    std::vector<std::unique_ptr<frmTidemark>> clients;
    std::vector<FakeServiceSocket *> sockets;
    TestStatusPoller poller{[this] { return newClient(); }};
    QStringList events, countdown;
    std::vector<TestStatus> answers;
};

TEST_F(TestStatusPollerTest, CountsDownToTheFirstRequestAndStopsCleanly)
{
    // Only the first wait matters here. Stopping before it ends leaves the three one-minute
    // intervals unused.
    poller.SetIntervals({60000, 60000, 60000, 1});
    poller.Start();
    // Six texts are expected: five counts and then an empty string that clears the countdown when
    // it reaches the request.
    ASSERT_TRUE(waitFor([this] { return countdown.size() == 6; }));
    EXPECT_EQ(countdown, QStringList({QStringLiteral("Next status update in 5 seconds."), QStringLiteral("Next status update in 4 seconds."),
                                      QStringLiteral("Next status update in 3 seconds."), QStringLiteral("Next status update in 2 seconds."),
                                      QStringLiteral("Next status update in 1 seconds."), QString()}));
    // Stopping before the first request goes out means no client was ever made and Requesting was
    // never raised.
    poller.Stop();
    EXPECT_TRUE(clients.empty());
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(TestStatusPollerTest, RequestCarriesLoginAndJobAndTheCodeDecidesWhatFollows)
{
    struct Case {
        const char *code;
        const char *text;
        bool namesRecipient;
        bool final;
        const char *nextCountdown;   // the first count of the next wait; nullptr when none
    };
    // "" keeps polling after 5 s and "421" retries after 60 s. "250" and "550" end the polling and
    // prefix the recipient. Only these expect a follow-up request.
    const Case cases[] = {
        {"", "Status: The test message has been queued for delivery to", true, false, "Next status update in 5 seconds."},
        {"421", "Status: Retrying the delivery of your message to", true, false, "Next status update in 60 seconds."},
        {"250", "Status: Your test email has been sent to", true, true, nullptr},
        {"550", "Status: Mailbox unavailable", true, true, nullptr},
        // Neither a retry nor a failure above 500: the service's text stands alone.
        {"500", "Mailbox unavailable", false, true, nullptr},
        {"200", "Mailbox unavailable", false, true, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        // Each case starts from empty logs and no clients. Stop cancels any countdown left over
        // from the previous case.
        clients.clear();
        sockets.clear();
        events.clear();
        countdown.clear();
        answers.clear();
        poller.Stop();
        poller.SetIntervals({60000, 1, 1, 1});

        // RequestNow skips the countdown. It makes exactly one client and raises Requesting before
        // anything is accepted.
        poller.RequestNow();
        ASSERT_EQ(sockets.size(), 1u);
        EXPECT_EQ(events, QStringList{QStringLiteral("Requesting")});
        // The request is only written once the fake connection is accepted.
        sockets[0]->accept();
        EXPECT_EQ(sockets[0]->takeWritten(),
                  QByteArray("<SVCMD>TestMessageStatus\xb0 demo\xb0 s3cret\xb0 demo@example.org\xb0 \xb0 \xb0 \xb0 \xb0 \xb0"
                             " \xb0 T1\xb0 \xb0 \xb0 OB 7.6.0 (CompNoEnc)\xb0<FinishedXMLStream>"));
        sockets[0]->feed(statusAnswer(QStringLiteral("TestMessageStatusResult"), QString::fromLatin1(c.code)));

        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].jobId, QStringLiteral("T1"));
        EXPECT_EQ(answers[0].text, QString::fromLatin1(c.text));
        EXPECT_EQ(answers[0].namesRecipient, c.namesRecipient);
        if (c.namesRecipient) {
            EXPECT_EQ(answers[0].recipient, QStringLiteral("tester@example.org"));
        }
        EXPECT_EQ(answers[0].final, c.final);
        if (c.nextCountdown) {
            // The next request goes out by itself once its wait is over.
            ASSERT_TRUE(waitFor([this] { return sockets.size() == 2; }));
            EXPECT_EQ(countdown.value(0), QString::fromLatin1(c.nextCountdown));
        } else {
            // The 50 ms wait gives a wrongly scheduled follow-up request the chance to show up
            // before the count is checked.
            waitFor([this] { return sockets.size() > 1; }, 50);
            EXPECT_EQ(sockets.size(), 1u);
            EXPECT_TRUE(countdown.isEmpty());
        }
    }
}

TEST_F(TestStatusPollerTest, OtherAnswersOfItsClientAreNotTakenForAStatus)
{
    poller.RequestNow();
    ASSERT_EQ(sockets.size(), 1u);
    sockets[0]->accept();
    // The code "250" would be final, but the ResponseString is not the status result, so no
    // TestStatus is reported.
    sockets[0]->feed(statusAnswer(QStringLiteral("Failed"), QStringLiteral("250")));
    EXPECT_TRUE(answers.empty());
}

} // namespace
