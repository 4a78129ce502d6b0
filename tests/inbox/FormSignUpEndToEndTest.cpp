/*
 * Posts sign-up forms to the service over plain HTTP, runs "orbelle inbox" as a separate process
 * and checks which addresses reach the list. The fixture starts the servers and supplies the list
 * file, campaign and service account. The campaign is pointed at that account before posting so
 * that the program collects the service's mail from it.
 */
#include "ServiceDeliveryFixture.h"

#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpSocket>

namespace {

// A sign-up form posted to the reference service over HTTP, collected by "orbelle inbox"
// from the service account that the campaign takes subscriptions on.
class FormSignUpEndToEnd : public ServiceDeliveryFixture
{
protected:
    // Connection: close makes the server end the connection after its reply, so the read loop
    // stops once no more data arrives within five seconds. An empty result means no connection was
    // made.
    QByteArray post(const QByteArray &form)
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, httpPort);
        if (!socket.waitForConnected(5000))
            return {};
        // Content-Length is the byte size of the encoded form. The name field carries "Zoë"
        // percent-encoded as UTF-8.
        socket.write("POST /subscribe/demo HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
                     "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: "
                     + QByteArray::number(form.size()) + "\r\n\r\n" + form);
        QByteArray answer;
        while (socket.waitForReadyRead(5000))
            answer += socket.readAll();
        return answer;
    }

    // Rows are ordered by ID, so new records come after the existing one. The database handle's
    // scope closes before removeDatabase.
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

};

TEST_F(FormSignUpEndToEnd, AFormPostedToTheServiceBecomesARecord)
{
    ASSERT_TRUE(startServers(false)) << service.readAllStandardError().toStdString();
    writeList({{"old@example.org", "Old", "Leeds"}});
    campaign->EmailAccountForSubscriptions = account->ID;
    ASSERT_TRUE(campaign->SaveToAccess());

    // A 200 reply only says the service accepted the form; whether a record results is checked
    // after the program has run.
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
