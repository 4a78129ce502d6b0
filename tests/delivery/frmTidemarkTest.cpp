/*
 * Tests frmTidemark alone, with a FakeServiceSocket and a FakeServerLookup in place of the
 * network. The fixture writes every signal and every prompt into one `events` list, so one list
 * captures the whole order of questions and events. Each test drives the fake socket with accept,
 * feed, fail and closeFromPeer. The tests then check the encoded request and how it is split into
 * pieces, how answers are parsed and which events each answer raises. They also cover retries and
 * server moves, candidate discovery, timeouts, cancelling, report files and the optional window.
 */
#include "FakeServiceSocket.h"
#include "ScopedHook.h"
#include "ScriptedPrompts.h"
#include "TempHome.h"
#include "core/Secrets.h"
#include "core/Settings.h"
#include "delivery/frmTidemark.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// Prompts that also write into the test's event log, so the order of questions and
// signals can be asserted as one transcript.
class LoggedPrompts : public ScriptedPrompts
{
public:
    // Keeps a reference to the log, so the log must outlive it. The fixture declares `events`
    // before `prompts` for that reason.
    explicit LoggedPrompts(QStringList &log) : m_log(log) {}
    // Logs the text first, then leaves the scripted answer queue to choose the reply.
    PromptAnswer ask(const PromptRequest &request) override
    {
        m_log.append(QStringLiteral("Prompt: ") + request.text);
        return ScriptedPrompts::ask(request);
    }

private:
    QStringList &m_log;
};

// What a service answers: "<SVRSP>", thirteen fields split by "?", "<FinishedXML>".
QByteArray answer(const QString &responseString, std::function<void(SVXMLResponse &)> fill = {})
{
    SVXMLResponse r;
    r.ResponseString = responseString;
    if (fill)
        fill(r);
    return WireAnswer(r);
}

class Tidemark : public DataFolderTest
{
protected:
    // Raw pointers are taken before ownership moves into the client, so the tests can keep driving
    // both fakes.
    Tidemark()
    {
        auto fakeSocket = std::make_unique<FakeServiceSocket>();
        auto fakeLookup = std::make_unique<FakeServerLookup>();
        socket = fakeSocket.get();
        lookup = fakeLookup.get();
        client = std::make_unique<frmTidemark>(std::move(fakeSocket), std::move(fakeLookup));
        // The fresh clients in the candidate test use the same values. The timer-driven tests rely
        // on waitFor's five-second limit.
        client->SetIntervals(2, 1);
        QObject::connect(client.get(), &frmTidemark::Status, [this](const QString &t) { events.append(QStringLiteral("Status: ") + t); });
        QObject::connect(client.get(), &frmTidemark::Finished, [this] { events.append(QStringLiteral("Finished")); });
        QObject::connect(client.get(), &frmTidemark::Cancel, [this] { events.append(QStringLiteral("Cancel")); });
        QObject::connect(client.get(), &frmTidemark::ShowEmailSettings, [this] { events.append(QStringLiteral("ShowEmailSettings")); });
        QObject::connect(client.get(), &frmTidemark::RetrieveLogfile,
                         [this](const QString &t) { events.append(QStringLiteral("RetrieveLogfile: ") + t); });
        QObject::connect(client.get(), &frmTidemark::Progress, [this](int p) { progress.append(p); });
        // With email marked as configured, submitting skips the first-use wizard. The wizard test
        // sets this to "0".
        SaveSetting(kProductName, QStringLiteral("Main"), QStringLiteral("HasConfiguredEmail"), QStringLiteral("1"));
    }

    static SVXMLCommand command(const char *name)
    {
        SVXMLCommand c;
        c.Command = QString::fromLatin1(name);
        c.UserName = QStringLiteral("demo");
        c.Password = QStringLiteral("s3cret");
        c.UserEmailAddress = QStringLiteral("Demo Shop <demo@example.org>");
        return c;
    }

    // Submits to a known server and lets it accept; the request is taken off the wire.
    QByteArray submitConnected(const SVXMLCommand &c)
    {
        // With a server set, no lookup is made. takeWritten returns the request written on accept,
        // so later checks see only newer bytes.
        client->SetServerToUse(QStringLiteral("svc.example:10230"));
        client->SubmitCommand(c);
        socket->accept();
        return socket->takeWritten();
    }

    bool waitFor(const std::function<bool()> &done, int ms = 5000)
    {
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return done();
    }

    QStringList events;
    QList<int> progress;
    LoggedPrompts prompts{events};
    FakeServiceSocket *socket = nullptr;
    FakeServerLookup *lookup = nullptr;
    std::unique_ptr<frmTidemark> client;
};

TEST_F(Tidemark, SendsTheFourteenFieldsWithTheVersionFilledInAndReportsProgress)
{
    SVXMLCommand c = command("RetrieveSubscribers");
    c.UserEmailAddress.clear();
    // The user name goes out trimmed. The empty email still takes a field, and an empty OBVersion
    // is filled with " OB 7.6.0".
    c.UserName = QStringLiteral("  demo ");
    // This character also appears as the raw field separator in the expected bytes. Inside the
    // name it is sent as "_mychr176_" instead.
    c.Name = QStringLiteral("Spring \u00b0 sale");
    EXPECT_EQ(submitConnected(c), QByteArray("<SVCMD>RetrieveSubscribers\xb0 demo\xb0 s3cret\xb0 \xb0 \xb0 \xb0 \xb0 \xb0"
                                             " Spring _mychr176_ sale\xb0 \xb0 \xb0 \xb0 \xb0 OB 7.6.0\xb0<FinishedXMLStream>"));
    EXPECT_EQ(socket->lastEndpoint(), QStringLiteral("svc.example:10230"));
    EXPECT_EQ(client->StatusText(), QStringLiteral("Connected"));
    // A request that fits in one piece reports progress only once, at 100.
    EXPECT_EQ(progress, QList<int>{100});
    EXPECT_TRUE(events.isEmpty());
    EXPECT_TRUE(lookup->requests.isEmpty());
}

TEST_F(Tidemark, LongRequestsGoOutInPiecesOfSixteenThousandCharacters)
{
    SVXMLCommand c = command("Send");
    c.OBVersion = QStringLiteral(" OB 7.6.0 (CompNoEnc)");
    // `bare` is the encoded size with an empty message. A message of `length - bare` characters
    // therefore makes the whole request exactly `length` long.
    const qsizetype bare = EncodeSVXMLRequest(c).size();
    struct Case { qsizetype length; QList<qsizetype> pieces; QList<int> progress; };
    // 40000 goes out as 16000, 16000 and 8000, reporting 40, 80 and 100 percent. For 16001, the
    // first piece is 16000/16001, which rounds to 100.
    const Case cases[] = {
        {16001, {16000, 1}, {100, 100}},
        {16000, {16000}, {100}},
        {40000, {16000, 16000, 8000}, {40, 80, 100}},
    };
    for (const auto &k : cases) {
        progress.clear();
        c.Message = QString(k.length - bare, QLatin1Char('x'));
        client->SubmitCommand(c);
        // Cleared after submitting, because pieces are only written once accept is called.
        socket->pieces.clear();
        socket->accept();
        QList<qsizetype> sizes;
        for (const QByteArray &piece : socket->pieces)
            sizes.append(piece.size());
        EXPECT_EQ(sizes, k.pieces) << k.length;
        EXPECT_EQ(progress, k.progress) << k.length;
        // Ends each exchange before the next case submits.
        client->CancelOperation();
    }
}

TEST_F(Tidemark, AnswerInPiecesIsHandledOnceTheEndMarkerIsComplete)
{
    submitConnected(command("RetrieveInfo"));
    const QByteArray stats = answer(QStringLiteral("Here are the Account Stats"), [](SVXMLResponse &r) {
        r.MaxMails = QStringLiteral("1000");
        r.EmailsSent = QStringLiteral("12");
    });
    // Cuts four bytes before the end, so the first two feeds stop inside the end marker.
    const qsizetype cut = stats.size() - 4;  // inside "<FinishedXML>"
    socket->feed(stats.left(20));
    socket->feed(stats.mid(20, cut - 20));
    // Before the marker is complete, the status only counts the bytes received and no event is
    // raised.
    EXPECT_EQ(client->StatusText(), QStringLiteral("Received %1 bytes...").arg(cut));
    EXPECT_TRUE(events.isEmpty());
    // A trailing "\r\n" after the marker does not stop the answer being handled.
    socket->feed(stats.mid(cut) + "\r\n");
    EXPECT_EQ(events, (QStringList{QStringLiteral("Finished"), QStringLiteral("Status: Stats retrieved")}));
    EXPECT_EQ(client->GetResponse().MaxMails, QStringLiteral("1000"));
    EXPECT_EQ(client->GetResponse().EmailsSent, QStringLiteral("12"));
    EXPECT_FALSE(socket->isConnected());
    EXPECT_FALSE(client->IsBusy());
    socket->feed(stats);  // nothing more happens once the exchange is over
    EXPECT_EQ(events.size(), 2);
}

TEST_F(Tidemark, ShortAnswersAndErrorPagesEndTheExchangeWithAnError)
{
    const QString support = QStringLiteral("help@example.net");
    SaveSetting(kProductName, QStringLiteral("Skyvern"), QStringLiteral("SupportAddress"), support);
    struct Case { QByteArray bytes; QStringList expected; };
    // Twelve "?"-separated fields are rejected by count. An HTTP error page is reported as the
    // server being down, with the configured support address.
    const Case cases[] = {
        {"<SVRSP>1?2?3?4?Here are the Account Stats?6?7?8?9?10?11?12<FinishedXML>",
         {QStringLiteral("Prompt: Error in frmTidemark.EpSocket_DataArrival: 9 The response has 12 fields instead of 13."),
          QStringLiteral("Status: Error")}},
        {"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n<FinishedXML>",
         {QStringLiteral("Prompt: It appears like the Skyvern server is down. Please inform help@example.net about this problem"),
          QStringLiteral("Status: Error")}},
    };
    for (const auto &k : cases) {
        events.clear();
        submitConnected(command("RetrieveInfo"));
        socket->feed(k.bytes);
        EXPECT_EQ(events, k.expected) << k.bytes.toStdString();
        EXPECT_FALSE(socket->isConnected());
    }
    // An error page from something that is not the service, closed without the marker.
    events.clear();
    submitConnected(command("RetrieveInfo"));
    // Without an end marker, the HTTP error page is still recognised when the peer closes the
    // connection.
    socket->feed("HTTP/1.1 400 Bad Request\r\n\r\n");
    socket->closeFromPeer();
    EXPECT_EQ(events, cases[1].expected);
}

// `fill` is optional. `expected` is the full ordered transcript of signals and prompts.
struct Reaction {
    const char *response;
    std::function<void(SVXMLResponse &)> fill;
    QStringList expected;
};

TEST_F(Tidemark, EachAnswerRaisesItsEventsAndTexts)
{
    // Returns a fill that sets the message, job id, log file and user email. Fields left at ""
    // stay empty.
    auto with = [](const char *message, const char *job = "", const char *logfile = "", const char *email = "") {
        return [=](SVXMLResponse &r) {
            r.MessageToUser = QString::fromLatin1(message);
            r.JobID = QString::fromLatin1(job);
            r.Logfile = QString::fromLatin1(logfile);
            r.UserEmail = QString::fromLatin1(email);
        };
    };
    // The order differs by answer: stats and subscribers raise Finished before their status, most
    // others after it. Some answers, such as a failed login or a failed report, raise no Finished
    // at all. An unknown ResponseString gives only "Status: Error".
    const Reaction reactions[] = {
        {"Here are the Account Stats", {}, {"Finished", "Status: Stats retrieved"}},
        {"Email delivery successful", with("", "J7", "42-Customers"),
         {"RetrieveLogfile: 42-Customers", "Status: Transmission successful.", "Finished"}},
        {"Login failed", {}, {"Prompt: Login failed to demo. Please check your username and password", "Status: Invalid Login"}},
        {"Login successful", {}, {"Finished"}},
        {"TestMessageStatusResult", {}, {"Status: Test Message Status", "Finished"}},
        {"SpamTriggerReport", with("Score 1.2"), {"Status: Finished Spam Report", "Finished"}},
        {"SpamTriggerFailed", {}, {"Status: Spam Report Failed", "Finished"}},
        {"HereAreNewSubscribers", with("Subject: Join"), {"Finished", "Status: HereAreNewSubscribers"}},
        {"NoNewSubscribers", {}, {"Finished", "Status: NoNewSubscribers"}},
        {"Report retrieval failed", {}, {"Status: Report retrieval failed."}},
        {"JobCanceled", {}, {"Status: Transmission successful.", "Finished"}},
        {"Failed", {}, {"Status: Failed.", "Finished"}},
        {"Password retrieved successfully", with("", "", "", "Demo Shop <demo@example.org>"),
         {"Prompt: Your password has been sent to 'demo@example.org'", "Status: Password retrieved"}},
        {"Password retrieval failed", {},
         {"Prompt: Password retrieval failed. Please check your account name and email address",
          "Status: Password retrieval failed"}},
        {"Password changed successfully", {}, {"Prompt: Password changed successfully.", "Finished"}},
        {"Password change failed", {}, {"Status: Password change failed", "Prompt: Password change failed."}},
        {"Something new", {}, {"Status: Error"}},
    };
    for (const auto &k : reactions) {
        events.clear();
        submitConnected(command("Send"));
        socket->feed(answer(QString::fromLatin1(k.response), k.fill));
        EXPECT_EQ(events, k.expected) << k.response;
        EXPECT_FALSE(socket->isConnected()) << k.response;
        EXPECT_FALSE(client->IsBusy()) << k.response;
    }
    // The first prompt in the table belongs to the failed login. It carries the program title as
    // caption and an information icon.
    const auto texts = prompts.requests();
    EXPECT_EQ(texts[0].caption, kProgramTitle);
    EXPECT_EQ(texts[0].icon, PromptIcon::Information);
}

TEST_F(Tidemark, AcceptedJobIsAnnouncedWhenNotificationsAreOn)
{
    client->EnableShowNotifications();
    submitConnected(command("Send"));
    socket->feed(answer(QStringLiteral("Email delivery successful"), [](SVXMLResponse &r) { r.JobID = QStringLiteral("J7"); }));
    // With notifications on, the job id is announced after Finished. RetrieveLogfile is raised
    // even with an empty log file name.
    EXPECT_EQ(events, (QStringList{QStringLiteral("RetrieveLogfile: "), QStringLiteral("Status: Transmission successful."),
                                   QStringLiteral("Finished"),
                                   QStringLiteral("Prompt: Your email has been submitted to Skyvern. Job ID: J7")}));
}

TEST_F(Tidemark, FailedDeliveryAsksWhetherToSendTheSameCommandAgain)
{
    const QByteArray request = submitConnected(command("Send"));
    prompts.queueAnswer(PromptAnswer::Yes);
    socket->feed(answer(QStringLiteral("Email delivery failed"), [](SVXMLResponse &r) {
        r.MessageToUser = QStringLiteral("The job is larger than your allowance.");
    }));
    // The service's message is followed by the retry question. Answering Yes reconnects (a second
    // endpoint) and resends the same bytes.
    EXPECT_EQ(events, QStringList{QStringLiteral("Prompt: The job is larger than your allowance. Retry transmission?")});
    EXPECT_EQ(socket->endpoints.size(), 2);
    socket->accept();
    EXPECT_EQ(socket->takeWritten(), request);

    prompts.queueAnswer(PromptAnswer::No);
    socket->feed(answer(QStringLiteral("Email delivery failed")));
    // With no message, a default question is asked. Answering No ends with "Transmission failed."
    // `mid(1)` skips the first question.
    EXPECT_EQ(events.mid(1), (QStringList{QStringLiteral("Prompt: Delivery failed - retry transmission?"),
                                          QStringLiteral("Status: Transmission failed.")}));
    EXPECT_EQ(prompts.requests().last().buttons, PromptButtons::YesNo);
}

TEST_F(Tidemark, UseDiffServerMovesTheSameCommandButNotForEver)
{
    const QByteArray request = submitConnected(command("Send"));
    // The new server is read from MessageToUser with the spaces trimmed. The client then connects
    // there, keeps it as its server and resends the same request.
    socket->feed(answer(QStringLiteral("UseDiffServer"), [](SVXMLResponse &r) { r.MessageToUser = QStringLiteral(" other.example:10240 "); }));
    EXPECT_EQ(socket->lastEndpoint(), QStringLiteral("other.example:10240"));
    EXPECT_EQ(client->GetServerToUse(), QStringLiteral("other.example:10240"));
    socket->accept();
    EXPECT_EQ(socket->takeWritten(), request);
    socket->feed(answer(QStringLiteral("Email delivery successful")));
    EXPECT_TRUE(events.contains(QStringLiteral("Finished")));

    // Servers that keep naming each other: five moves are followed, the sixth is a failure.
    events.clear();
    socket->endpoints.clear();
    submitConnected(command("Send"));
    // The answers alternate between s0 and s1. Six endpoints means the first connection plus five
    // moves. The sixth UseDiffServer is refused, not followed.
    for (int i = 0; i < 6; ++i) {
        socket->feed(answer(QStringLiteral("UseDiffServer"), [i](SVXMLResponse &r) {
            r.MessageToUser = QStringLiteral("s%1.example:1").arg(i % 2);
        }));
        if (i < 5)
            socket->accept();
    }
    EXPECT_EQ(socket->endpoints.size(), 6);
    EXPECT_EQ(events, (QStringList{QStringLiteral("Prompt: The Skyvern server kept sending this request on to other servers. "
                                                  "If the problem persists, please contact support@orbelle.com"),
                                   QStringLiteral("Cancel")}));
}

TEST_F(Tidemark, LookupPageAndFallbackServersGiveTheCandidates)
{
    SaveSetting(kProductName, QStringLiteral("Skyvern"), QStringLiteral("LookupURL"), QStringLiteral("http://lookup.example/retrieveipfor.aspx"));
    // Spaces around the ";" separators are trimmed.
    SaveSetting(kProductName, QStringLiteral("Skyvern"), QStringLiteral("FallbackServers"), QStringLiteral("c.example:443; d.example:1023;e.example:443"));
    struct Case { QStringList bodies; QStringList candidates; };
    const QStringList fallbacks{QStringLiteral("c.example:443"), QStringLiteral("d.example:1023"), QStringLiteral("e.example:443")};
    // A bare host becomes two candidates, on ports 1023 and 443. An empty answer makes the client
    // ask again, and any text from "#" on is dropped. Six empty answers leave only the fallbacks.
    const Case cases[] = {
        {{QStringLiteral("b.example\r\n")}, QStringList{QStringLiteral("b.example:1023"), QStringLiteral("b.example:443")} + fallbacks},
        {{QString(), QStringLiteral("b.example:8080#x")}, QStringList{QStringLiteral("b.example:8080")} + fallbacks},
        {QStringList(6, QString()), fallbacks},
    };
    for (const auto &k : cases) {
        auto fakeSocket = std::make_unique<FakeServiceSocket>();
        auto fakeLookup = std::make_unique<FakeServerLookup>();
        auto *s = fakeSocket.get();
        auto *l = fakeLookup.get();
        frmTidemark fresh(std::move(fakeSocket), std::move(fakeLookup));
        fresh.SetIntervals(2, 1);
        fresh.SubmitCommand(command("RetrieveInfo"));
        for (const QString &body : k.bodies) {
            // The repeated lookup may come from a timer, so the test waits for each request before
            // answering it.
            ASSERT_TRUE(waitFor([&] { return !l->requests.isEmpty(); }));
            l->requests.clear();
            l->answer(body);
        }
        EXPECT_TRUE(l->requests.isEmpty());
        EXPECT_EQ(fresh.Candidates(), k.candidates) << k.bodies.join(QLatin1Char('|')).toStdString();
        // The client connects to the first candidate first.
        EXPECT_EQ(s->lastEndpoint(), k.candidates.first());
    }
    // The account name goes into the sv query parameter percent-encoded, so "demo & co" becomes
    // "demo%20%26%20co".
    EXPECT_EQ(LookupUrlFor(QStringLiteral("demo & co")).toString(QUrl::FullyEncoded),
              QStringLiteral("http://lookup.example/retrieveipfor.aspx?sv=demo%20%26%20co"));
}

TEST_F(Tidemark, UnreachableCandidatesAreTriedInTurnThenTheUserDecides)
{
    SaveSetting(kProductName, QStringLiteral("Skyvern"), QStringLiteral("FallbackServers"), QStringLiteral("c.example:443;d.example:1023;e.example:443"));
    client->SubmitCommand(command("RetrieveInfo"));
    lookup->answer(QStringLiteral("b.example"));
    const QStringList expected{QStringLiteral("b.example:1023"), QStringLiteral("b.example:443"), QStringLiteral("c.example:443"),
                               QStringLiteral("d.example:1023"), QStringLiteral("e.example:443")};
    // These four errors each move on to the next candidate without asking. Together with the first
    // attempt, five endpoints are tried.
    const int errors[] = {10061, 11004, 10060, 10054};
    for (int number : errors)
        socket->fail(number, QStringLiteral("Unreachable"));
    QStringList tried;
    for (const auto &e : socket->endpoints)
        tried.append(e.host + QLatin1Char(':') + QString::number(e.port));
    EXPECT_EQ(tried, expected);
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(lookup->requests.size(), 1);

    prompts.queueAnswer(PromptAnswer::Yes);
    // Once the last candidate fails too, the user is asked. Answering Yes retries that same
    // endpoint and does not run the lookup again.
    socket->fail(10061, QStringLiteral("Connection refused"));
    const QString question = QStringLiteral("Prompt: Could not connect to Skyvern Server for the following reason: 10061 Connection "
                                            "refused.Please check if you are connected to the internet, and also make sure that "
                                            "Port 443 is enabled on your Firewall. Would you like to retry?");
    EXPECT_EQ(events, QStringList{question});
    EXPECT_EQ(socket->lastEndpoint(), QStringLiteral("e.example:443"));  // the same one again

    prompts.queueAnswer(PromptAnswer::No);
    // Answering No to the second question ends the exchange with Cancel.
    socket->fail(10053, QStringLiteral("Connection refused"));
    QString aborted = question;
    aborted.replace(QStringLiteral("10061"), QStringLiteral("10053"));
    EXPECT_EQ(events, (QStringList{question, aborted, QStringLiteral("Cancel")}));
}

TEST_F(Tidemark, NoCandidateLeftEndsWithTheConnectMessage)
{
    SaveSetting(kProductName, QStringLiteral("Skyvern"), QStringLiteral("FallbackServers"), QString());
    client->SubmitCommand(command("RetrieveInfo"));
    ASSERT_TRUE(waitFor([&] { return !lookup->requests.isEmpty(); }));
    // With no fallbacks, six empty lookup answers give up before any connection is attempted.
    for (int attempt = 0; attempt < 6; ++attempt) {
        ASSERT_TRUE(waitFor([&] { return lookup->requests.size() > attempt; }));
        lookup->answer(QString());
    }
    EXPECT_EQ(events, (QStringList{QStringLiteral("Prompt: Could not connect to Skyvern server. Please check your internet "
                                                  "connection, and also make sure that Port 1023 is enabled on your Firewall. "
                                                  "If the problem persists, please contact support@orbelle.com"),
                                   QStringLiteral("Cancel")}));
    EXPECT_TRUE(socket->endpoints.isEmpty());
}

TEST_F(Tidemark, MissingAccountDataStopsTheCommandBeforeItConnects)
{
    struct Case { const char *command; const char *emptied; bool goesOut; };
    // Whitespace-only values count as missing. RetrieveInfo needs a name and password, while Send,
    // RetrievePwd and RetrieveReport need an email. Send goes out without a password, and
    // RetrieveSubscribers without an email.
    const Case cases[] = {
        {"RetrieveInfo", "Password", false},
        {"RetrieveInfo", "UserName", false},
        {"Send", "UserEmailAddress", false},
        {"RetrievePwd", "UserEmailAddress", false},
        {"RetrieveReport", "UserEmailAddress", false},
        {"Send", "Password", true},
        {"RetrieveSubscribers", "UserEmailAddress", true},
    };
    for (const auto &k : cases) {
        events.clear();
        socket->endpoints.clear();
        SVXMLCommand c = command(k.command);
        const QString field = QString::fromLatin1(k.emptied);
        (field == QLatin1String("Password") ? c.Password : field == QLatin1String("UserName") ? c.UserName : c.UserEmailAddress) =
            QStringLiteral("  ");
        client->SetServerToUse(QStringLiteral("svc.example:10230"));
        client->SubmitCommand(c);
        EXPECT_EQ(socket->endpoints.size(), k.goesOut ? 1 : 0) << k.command << " " << k.emptied;
        const QStringList refused{QStringLiteral("ShowEmailSettings"), QStringLiteral("Status: Invalid Login")};
        EXPECT_EQ(events, k.goesOut ? QStringList() : refused) << k.command << " " << k.emptied;
        // Ends the exchange of the cases that did go out.
        client->CancelOperation();
    }
}

TEST_F(Tidemark, BeforeTheFirstSetUpTheWizardSuppliesTheLogin)
{
    SaveSetting(kProductName, QStringLiteral("Main"), QStringLiteral("HasConfiguredEmail"), QStringLiteral("0"));
    SVXMLCommand c = command("RetrieveInfo");
    c.Password.clear();
    const QString prompt = QStringLiteral("Prompt: Please configure Orbelle before you start sending emails.");

    // Declining the wizard stops the command with an invalid login before any connection.
    SetTidemarkFirstUseWizard([] { return false; });
    client->SubmitCommand(c);
    EXPECT_EQ(events, (QStringList{prompt, QStringLiteral("Status: Invalid Login")}));
    EXPECT_TRUE(socket->endpoints.isEmpty());

    events.clear();
    // The wizard writes a new login into the settings. The client then sends that login instead of
    // the command's own, with the email trimmed and the password decoded.
    SetTidemarkFirstUseWizard([] {
        SaveSetting(kProductName, QStringLiteral("EmailTidemark"), QStringLiteral("Email"), QStringLiteral("new@example.org "));
        SaveSetting(kProductName, QStringLiteral("EmailTidemark"), QStringLiteral("User"), QStringLiteral("newbie"));
        SaveSetting(kProductName, QStringLiteral("EmailTidemark"), QStringLiteral("Pwd"), EncodePassword(QStringLiteral("pw")));
        return true;
    });
    client->SetServerToUse(QStringLiteral("svc.example:10230"));
    client->SubmitCommand(c);
    // Clears the global hook so later tests do not run into the wizard.
    SetTidemarkFirstUseWizard({});
    EXPECT_EQ(events, QStringList{prompt});
    socket->accept();
    EXPECT_TRUE(socket->takeWritten().startsWith("<SVCMD>RetrieveInfo\xb0 newbie\xb0 pw\xb0 new@example.org\xb0 \xb0"));
}

TEST_F(Tidemark, StalledExchangesAskAfterTheSeventeenthTick)
{
    // Connecting that never completes.
    prompts.queueAnswer(PromptAnswer::Yes);
    client->SetServerToUse(QStringLiteral("svc.example:10230"));
    client->SubmitCommand(command("RetrieveInfo"));
    const QString question = QStringLiteral("Prompt: Timeout while trying to connect to account demo. Try again?");
    // The connection is never accepted, so only the client's timer can raise this question.
    ASSERT_TRUE(waitFor([&] { return !events.isEmpty(); }));
    EXPECT_EQ(events, QStringList{question});
    // Answering Yes reconnects, which makes a second endpoint.
    EXPECT_EQ(socket->endpoints.size(), 2);

    // An answer that stops half-way; the count starts afresh with the retry.
    socket->accept();
    // Part of an answer arrives and then stops. The count starts again, and the same question
    // comes back.
    socket->feed("<SVRSP>1000?");
    prompts.queueAnswer(PromptAnswer::No);
    ASSERT_TRUE(waitFor([&] { return events.size() == 3; }));
    EXPECT_EQ(events, (QStringList{question, question, QStringLiteral("Cancel")}));
    EXPECT_FALSE(socket->isConnected());
}

TEST_F(Tidemark, ClosedConnectionsAndUnknownErrorsEndTheExchange)
{
    submitConnected(command("RetrieveInfo"));
    socket->feed("<SVRSP>1000?");
    // A peer that closes mid-answer gives "Connection closed." and Cancel, with no prompt.
    socket->closeFromPeer();
    EXPECT_EQ(client->StatusText(), QStringLiteral("Connection closed."));
    EXPECT_EQ(events, QStringList{QStringLiteral("Cancel")});

    events.clear();
    submitConnected(command("RetrieveInfo"));
    // An error number not treated as unreachable gives a generic error prompt and ends the
    // exchange.
    socket->fail(40013, QStringLiteral("TLS handshake failed"));
    EXPECT_EQ(events, (QStringList{QStringLiteral("Prompt: Error in frmTidemark.EpSocket_Error: 40013 TLS handshake failed"),
                                   QStringLiteral("Cancel")}));

    // A server text that is no host:port counts as an unknown host.
    events.clear();
    socket->endpoints.clear();
    // Without a port, no connection is attempted, and the failure is reported as error 11004.
    client->SetServerToUse(QStringLiteral("no-port.example"));
    client->SubmitCommand(command("RetrieveInfo"));
    ASSERT_TRUE(waitFor([&] { return !events.isEmpty(); }));
    EXPECT_TRUE(events.first().startsWith(QStringLiteral("Prompt: Could not connect to Skyvern Server for the following reason: 11004")));
    EXPECT_TRUE(socket->endpoints.isEmpty());
}

TEST_F(Tidemark, CancelClosesAndRaisesCancelOnce)
{
    submitConnected(command("RetrieveInfo"));
    client->CancelOperation();
    // A second cancel is a no-op. The answer fed afterwards is ignored.
    client->CancelOperation();
    socket->feed(answer(QStringLiteral("Here are the Account Stats")));
    EXPECT_EQ(events, QStringList{QStringLiteral("Cancel")});
    EXPECT_FALSE(socket->isConnected());

    // Cancelled from the progress handler: nothing further goes out.
    events.clear();
    // Cancelling from the first Progress signal stops the rest of a 40000-character request, so
    // only one piece goes out.
    QObject::connect(client.get(), &frmTidemark::Progress, client.get(), &frmTidemark::CancelOperation);
    SVXMLCommand big = command("Send");
    big.Message = QString(40000, QLatin1Char('x'));
    client->SubmitCommand(big);
    socket->pieces.clear();
    socket->accept();
    EXPECT_EQ(socket->pieces.size(), 1);
    EXPECT_EQ(events, QStringList{QStringLiteral("Cancel")});
}

TEST_F(Tidemark, RetrievedReportIsWrittenUnderASafeNameInTheLogsFolder)
{
    SVXMLCommand c = command("RetrieveReport");
    submitConnected(c);
    socket->feed(answer(QStringLiteral("Report retrieved successfully"), [](SVXMLResponse &r) {
        // The log file name carries backslash and slash path parts. Only its last part is used,
        // with ".csv" added, inside the logs folder.
        r.Logfile = QStringLiteral("..\\..\\outside/42-Customers");
        r.Report = QStringLiteral("Email,Status\r\nann@example.org,Why_mychr176_");
    }));
    EXPECT_EQ(events, (QStringList{QStringLiteral("Status: Transmission successful."), QStringLiteral("Finished")}));
    QFile report(home.file(QStringLiteral("logs/42-Customers.csv")));
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    // "_mychr176_" in the report comes back as "?", and a final "\r\n" is added.
    EXPECT_EQ(report.readAll(), QByteArray("Email,Status\r\nann@example.org,Why?\r\n"));
    EXPECT_EQ(QDir(home.path()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());

    events.clear();
    submitConnected(c);
    // A name that leaves nothing usable falls back to "report.csv".
    socket->feed(answer(QStringLiteral("Report retrieved successfully"), [](SVXMLResponse &r) { r.Logfile = QStringLiteral(".."); }));
    EXPECT_TRUE(QFile::exists(home.file(QStringLiteral("logs/report.csv"))));
}

// Writes the window's ShowModal and Hide calls into the same transcript.
class FakeWindow : public TidemarkWindow
{
public:
    explicit FakeWindow(QStringList &log) : m_log(log) {}
    void ShowModal() override { m_log.append(QStringLiteral("ShowModal")); }
    void Hide() override { m_log.append(QStringLiteral("Hide")); }

private:
    QStringList &m_log;
};

TEST_F(Tidemark, WindowIsShownOnRequestAndHiddenWhenTheExchangeEnds)
{
    {
        // The hook only lasts for this block, but the client has already built its window by the
        // time the block ends.
        ScopedHook window(SetTidemarkWindowFactory, [this](frmTidemark &) { return std::make_unique<FakeWindow>(events); });
        client->SetServerToUse(QStringLiteral("svc.example:10230"));
        client->SubmitCommand(command("RetrieveInfo"), true);
    }
    EXPECT_EQ(events, QStringList{QStringLiteral("ShowModal")});
    socket->accept();
    socket->feed(answer(QStringLiteral("Here are the Account Stats")));
    // The window is hidden before Finished is raised.
    EXPECT_EQ(events, (QStringList{QStringLiteral("ShowModal"), QStringLiteral("Hide"), QStringLiteral("Finished"),
                                   QStringLiteral("Status: Stats retrieved")}));
}

} // namespace
