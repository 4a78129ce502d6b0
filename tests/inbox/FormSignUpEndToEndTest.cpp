#include "DeliveryTestSupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTemporaryDir>

namespace {

// A sign-up form posted to the reference service over HTTP, collected by "orbelle inbox"
// from the service account that the campaign takes subscriptions on.
class FormSignUpEndToEnd : public DeliveryFixture
{
protected:
    void TearDown() override
    {
        if (service.state() != QProcess::NotRunning) {
            service.terminate();
            service.waitForFinished(10000);
        }
        DeliveryFixture::TearDown();
    }

    bool startService()
    {
        QProcess add;
        add.start(QStringLiteral(SKYVERND_PATH), {QStringLiteral("--data"), data.path(), QStringLiteral("account"), QStringLiteral("add"),
                                                 QStringLiteral("demo"), QStringLiteral("--email"), QStringLiteral("Demo Shop <demo@example.org>")});
        add.write("s3cret\n");
        add.closeWriteChannel();
        if (!add.waitForFinished(30000) || add.exitCode() != 0)
            return false;
        service.start(QStringLiteral(SKYVERND_PATH), {QStringLiteral("--data"), data.path(), QStringLiteral("--listen"),
                                                     QStringLiteral("127.0.0.1:0"), QStringLiteral("--http"), QStringLiteral("127.0.0.1:0")});
        static const QRegularExpression ready(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+) \\(protocol\\), 127\\.0\\.0\\.1:(\\d+) \\(http\\)"));
        QByteArray seen;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 20000 && service.state() != QProcess::NotRunning) {
            service.waitForReadyRead(200);
            seen += service.readAllStandardOutput();
            const auto m = ready.match(QString::fromUtf8(seen));
            if (m.hasMatch()) {
                account->ServerToUse = QStringLiteral("127.0.0.1:") + m.captured(1);
                httpPort = m.captured(2).toUShort();
                return account->SaveToAccess();
            }
        }
        return false;
    }

    QByteArray post(const QByteArray &form)
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, httpPort);
        if (!socket.waitForConnected(5000))
            return {};
        socket.write("POST /subscribe/demo HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
                     "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: "
                     + QByteArray::number(form.size()) + "\r\n\r\n" + form);
        QByteArray answer;
        while (socket.waitForReadyRead(5000))
            answer += socket.readAll();
        return answer;
    }

    QStringList addresses()
    {
        QStringList found;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("signup-read"));
            db.setDatabaseName(listFile);
            if (db.open()) {
                QSqlQuery query(QStringLiteral("SELECT EmailAddress FROM \"Address List\" ORDER BY ID"), db);
                while (query.next())
                    found << query.value(0).toString();
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("signup-read"));
        return found;
    }

    QTemporaryDir data;
    QProcess service;
    quint16 httpPort = 0;
};

TEST_F(FormSignUpEndToEnd, AFormPostedToTheServiceBecomesARecord)
{
    ASSERT_TRUE(startService()) << service.readAllStandardError().toStdString();
    writeList({{"old@example.org", "Old", "Leeds"}});
    campaign->EmailAccountForSubscriptions = account->ID;
    ASSERT_TRUE(campaign->SaveToAccess());

    EXPECT_TRUE(post("subject=Subscribe+Garden+News&email=new%40example.org&name=Zo%C3%AB").startsWith("HTTP/1.1 200"));
    // A form without an address subscribes nobody, the service's own address least of all.
    EXPECT_TRUE(post("subject=Subscribe+Garden+News&name=Nobody").startsWith("HTTP/1.1 200"));

    QProcess orbelle;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ORBELLE_HOME"), home.path());
    orbelle.setProcessEnvironment(environment);
    orbelle.start(QStringLiteral(ORBELLE_BINARY), {QStringLiteral("inbox")});
    ASSERT_TRUE(orbelle.waitForFinished(60000));
    const QString errors = QString::fromUtf8(orbelle.readAllStandardError());
    EXPECT_EQ(orbelle.exitCode(), 0) << errors.toStdString();
    EXPECT_EQ(addresses(), QStringList({QStringLiteral("old@example.org"), QStringLiteral("new@example.org")})) << errors.toStdString();
}

} // namespace
