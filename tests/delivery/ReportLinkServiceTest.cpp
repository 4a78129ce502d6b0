#include "ServiceDeliveryFixture.h"

#include "delivery/ReportLinks.h"
#include "delivery/SendMailing.h"

#include <QCoreApplication>
#include <QTcpSocket>
#include <QUrlQuery>

namespace {

using ReportLinkFromService = ServiceDeliveryFixture;

// The address OpenDeliveryReport hands to the opener, or an empty one after the wait.
QUrl openedReport(const KSTEmailAccount &account, const QString &logReference)
{
    QObject context;
    QList<QUrl> opened;
    OpenDeliveryReport(account, logReference, &context, [&opened](const QUrl &url) { opened.append(url); });
    QElapsedTimer clock;
    clock.start();
    while (opened.isEmpty() && clock.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::processEvents();
    EXPECT_LE(opened.size(), 1);
    return opened.value(0);
}

QByteArray httpGet(const QUrl &url)
{
    QTcpSocket socket;
    socket.connectToHost(url.host(), quint16(url.port(80)));
    if (!socket.waitForConnected(5000))
        return {};
    socket.write("GET " + url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority) + " HTTP/1.1\r\nHost: "
                 + url.host().toUtf8() + "\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
        answer += socket.readAll();
    return answer + socket.readAll();
}

// The report button's address is issued by the service: it opens the job's page without
// a login and holds no password; a job the service does not know gets the login page.
TEST_F(ReportLinkFromService, SignedReportAddressOpensTheJobsCountsWithoutThePassword)
{
    if (!QFile::exists(QStringLiteral("/usr/bin/python3")))
        GTEST_SKIP() << "no /usr/bin/python3 for the SMTP sink";
    ASSERT_TRUE(startServers()) << service.readAllStandardError().toStdString() << sink.readAllStandardError().toStdString();
    writeList({{"ann@example.org", "Ann", "London"}, {"fay@example.org", "Fay", "Paris"}});
    ASSERT_TRUE(mailing->SaveToAccess());
    QString log;
    QTextStream err(&log);
    ASSERT_EQ(SendStoredMailing(QStringLiteral("Garden News"), QStringLiteral("Spring"), err), 0) << log.toStdString();
    ASSERT_EQ(delivered(2).size(), 2);
    CampaignCollection reloaded;
    LoadListsFromAccess(reloaded, ConfigurationSetting());
    const QString reference = reloaded.item(0)->mMailings.item(0)->TMKLogfile;
    ASSERT_FALSE(reference.isEmpty());

    const QUrl report = openedReport(*account, reference);
    EXPECT_EQ(report.path(), QStringLiteral("/reporting/DeliverySummary.aspx")) << report.toString().toStdString();
    EXPECT_TRUE(QUrlQuery(report).hasQueryItem(QStringLiteral("t"))) << report.toString().toStdString();
    EXPECT_FALSE(report.toString().contains(QLatin1String("s3cret")));
    const QByteArray page = httpGet(report);
    EXPECT_TRUE(page.startsWith("HTTP/1.1 200")) << page.left(300).toStdString();
    EXPECT_TRUE(page.contains("id=\"delivered\">2<")) << page.toStdString();

    // An unknown job, and a service that refuses the login, leave the user at the login page.
    const QUrl unknown = openedReport(*account, QStringLiteral("no-such-job.log"));
    EXPECT_EQ(unknown.path(), QStringLiteral("/reporting/login.aspx")) << unknown.toString().toStdString();
    KSTEmailAccount wrong = *account;
    wrong.Password = QStringLiteral("wrong");
    EXPECT_EQ(openedReport(wrong, reference).path(), QStringLiteral("/reporting/login.aspx"));
}

} // namespace
