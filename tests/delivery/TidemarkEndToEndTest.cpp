/*
 * Runs frmTidemark against the real service binary instead of fakes. Service starts that binary on
 * OS-chosen loopback ports, in its own temporary data folder. It learns the ports from the
 * binary's startup output and uses its "account" subcommand to create accounts. The fixture then
 * writes the lookup URL and fallback server into the settings, so the client's own server
 * discovery finds the service. exchange submits a single command and pumps events until the client
 * is idle. It returns the Status, Finished and Cancel signals in the order they arrived.
 */
#include "ScriptedPrompts.h"
#include "TempHome.h"
#include "core/Settings.h"
#include "delivery/frmTidemark.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// One running skyvernd with its own data folder, on free loopback ports.
class Service
{
public:
    // Stops the process only if it is running, and waits up to 10 s so it does not outlive the
    // test.
    ~Service()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            m_process.waitForFinished(10000);
        }
    }

    bool addAccount(const QString &user, const QByteArray &password, const QStringList &extra = {})
    {
        return run(QStringList{QStringLiteral("add"), user, QStringLiteral("--email"), user + QStringLiteral("@example.org")} + extra,
                   password + "\n");
    }
    bool setHomeServer(const QString &user, const QString &server)
    {
        return run({QStringLiteral("set"), user, QStringLiteral("--home-server"), server});
    }

    // Port 0 lets the OS pick free ports. The chosen ports come from the "listening on" line in
    // standard output. The method gives up after 20 s or when the process exits, and then the
    // ports stay 0.
    bool start()
    {
        m_process.start(QStringLiteral(SKYVERND_PATH),
                        {QStringLiteral("--data"), m_data.path(), QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                         QStringLiteral("--http"), QStringLiteral("127.0.0.1:0")});
        static const QRegularExpression ready(
            QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+) \\(protocol\\), 127\\.0\\.0\\.1:(\\d+) \\(http\\)"));
        // Output can arrive split across reads, so it is collected and the whole buffer is matched
        // again each time.
        QByteArray seen;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 20000 && m_process.state() != QProcess::NotRunning) {
            m_process.waitForReadyRead(200);
            seen += m_process.readAllStandardOutput();
            const auto m = ready.match(QString::fromUtf8(seen));
            if (m.hasMatch()) {
                protocolPort = m.captured(1).toUShort();
                httpPort = m.captured(2).toUShort();
                return true;
            }
        }
        return false;
    }

    // Uses the host:port form that SetServerToUse and the FallbackServers setting take.
    QString endpoint() const { return QStringLiteral("127.0.0.1:%1").arg(protocolPort); }

    // A web sign-up as the service's form page takes it.
    QByteArray signUp(const QString &user, const QByteArray &form)
    {
        // Sends a bare HTTP/1.1 form POST and keeps reading until 3 s pass with no data. It
        // returns what arrived, or empty if the connection fails.
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), httpPort);
        if (!socket.waitForConnected(5000))
            return {};
        socket.write("POST /subscribe/" + user.toUtf8() + " HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                     "Content-Length: " + QByteArray::number(form.size()) + "\r\n\r\n" + form);
        QByteArray answer;
        while (socket.waitForReadyRead(3000))
            answer += socket.readAll();
        return answer;
    }

    quint16 protocolPort = 0;
    quint16 httpPort = 0;

private:
    // Uses the same data folder as the running service, so it also works before start (see SetUp).
    // Closing the write channel ends the input. Success means the process finished within 30 s
    // with exit code 0.
    bool run(const QStringList &args, const QByteArray &input = {})
    {
        QProcess p;
        p.start(QStringLiteral(SKYVERND_PATH), QStringList{QStringLiteral("--data"), m_data.path(), QStringLiteral("account")} + args);
        p.write(input);
        p.closeWriteChannel();
        return p.waitForFinished(30000) && p.exitCode() == 0;
    }

    QTemporaryDir m_data;
    QProcess m_process;
};

class TidemarkWithService : public DataFolderTest
{
protected:
    void SetUp() override
    {
        // The account is created before the service starts, so the account is there from the
        // service's first request.
        ASSERT_TRUE(service.addAccount(QStringLiteral("demo"), "s3cret"));
        ASSERT_TRUE(service.start());
        const QString section = QStringLiteral("Skyvern");
        // The lookup page and the fallback both point at this service, so the client's discovery
        // needs no fixed server.
        SaveSetting(kProductName, section, QStringLiteral("LookupURL"),
                    QStringLiteral("http://127.0.0.1:%1/retrieveipfor.aspx").arg(service.httpPort));
        SaveSetting(kProductName, section, QStringLiteral("FallbackServers"), service.endpoint());
        // Marks the email as configured so that submitting does not go through the first-use
        // wizard.
        SaveSetting(kProductName, QStringLiteral("Main"), QStringLiteral("HasConfiguredEmail"), QStringLiteral("1"));
    }

    // Runs one command to its end and gives the events it raised.
    QStringList exchange(frmTidemark &client, const char *name, const char *password = "s3cret")
    {
        QStringList events;
        QObject::connect(&client, &frmTidemark::Status, [&](const QString &t) { events.append(QStringLiteral("Status: ") + t); });
        QObject::connect(&client, &frmTidemark::Finished, [&] { events.append(QStringLiteral("Finished")); });
        QObject::connect(&client, &frmTidemark::Cancel, [&] { events.append(QStringLiteral("Cancel")); });
        SVXMLCommand c;
        c.Command = QString::fromLatin1(name);
        c.UserName = QStringLiteral("demo");
        c.Password = QString::fromLatin1(password);
        c.UserEmailAddress = QStringLiteral("demo@example.org");
        client.SubmitCommand(c);
        QElapsedTimer clock;
        clock.start();
        // Polls IsBusy for up to 20 s. The extra processEvents after the loop delivers signals
        // queued as the client went idle.
        while (client.IsBusy() && clock.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::processEvents();
        client.disconnect();
        return events;
    }

    ScriptedPrompts prompts;
    Service service;
};

TEST_F(TidemarkWithService, AccountStatsThroughTheLookupPageAndARefusedLogin)
{
    frmTidemark client;
    EXPECT_EQ(exchange(client, "RetrieveInfo"), (QStringList{QStringLiteral("Finished"), QStringLiteral("Status: Stats retrieved")}));
    // The endpoint shows up twice, once from the lookup page and once from FallbackServers.
    // Duplicates are kept.
    EXPECT_EQ(client.Candidates(), (QStringList{service.endpoint(), service.endpoint()}));
    EXPECT_EQ(client.GetResponse().ResponseString, QStringLiteral("Here are the Account Stats"));
    EXPECT_EQ(client.GetResponse().EmailsSent, QStringLiteral("0"));
    // A successful exchange asks nothing. On failure, the streamed message lists any prompts that
    // were shown.
    EXPECT_TRUE(prompts.texts().isEmpty()) << prompts.texts().join(QLatin1Char('\n')).toStdString();

    frmTidemark refused;
    // A refused login raises only the status, not Finished.
    EXPECT_EQ(exchange(refused, "RetrieveInfo", "wrong"), QStringList{QStringLiteral("Status: Invalid Login")});
    EXPECT_EQ(prompts.texts(), QStringList{QStringLiteral("Login failed to demo. Please check your username and password")});
}

TEST_F(TidemarkWithService, AccountServedElsewhereIsFollowedToItsHomeServer)
{
    // A second service, whose copy of the account has a distinct MaxMails value.
    Service home;
    ASSERT_TRUE(home.addAccount(QStringLiteral("demo"), "s3cret", {QStringLiteral("--max-mails"), QStringLiteral("77")}));
    ASSERT_TRUE(home.start());
    // The first service is told that demo belongs to `home`, so it sends the client on.
    ASSERT_TRUE(service.setHomeServer(QStringLiteral("demo"), home.endpoint()));

    frmTidemark client;
    client.SetServerToUse(service.endpoint());
    EXPECT_EQ(exchange(client, "RetrieveInfo"), (QStringList{QStringLiteral("Finished"), QStringLiteral("Status: Stats retrieved")}));
    // After the move, the client keeps using the home server, and MaxMails 77 shows that the
    // answer came from there.
    EXPECT_EQ(client.GetServerToUse(), home.endpoint());
    EXPECT_EQ(client.GetResponse().MaxMails, QStringLiteral("77"));
}

TEST_F(TidemarkWithService, SubscribersWithQuestionMarksInTheirTextArriveIntact)
{
    // The question marks are sent percent-encoded. Answers use "?" to separate fields, so they
    // must survive that trip intact.
    ASSERT_TRUE(service.signUp(QStringLiteral("demo"), "email=new%40example.org&comment=Why%3F+Because%3F&subject=Join")
                    .startsWith("HTTP/1.1 200"));
    frmTidemark client;
    EXPECT_EQ(exchange(client, "RetrieveSubscribers"),
              (QStringList{QStringLiteral("Finished"), QStringLiteral("Status: HereAreNewSubscribers")}));
    // The subscriber answer is split on "\r\n#delimit#". The subject comes first and the submitted
    // fields come last.
    const QStringList parts = client.GetResponse().MessageToUser.split(QStringLiteral("\r\n#delimit#"));
    ASSERT_EQ(parts.size(), 4) << client.GetResponse().MessageToUser.toStdString();
    EXPECT_EQ(parts[0], QStringLiteral("Subject: Join"));
    EXPECT_EQ(parts[3], QStringLiteral("email: new@example.org\r\ncomment: Why? Because?\r\nsubject: Join"));

    // A second retrieval finds none, so delivered subscribers are not handed out again.
    frmTidemark again;
    EXPECT_EQ(exchange(again, "RetrieveSubscribers"), (QStringList{QStringLiteral("Finished"), QStringLiteral("Status: NoNewSubscribers")}));
}

} // namespace
