/*
 * Drives the service's HTTP side end to end: the open and click URLs rewritten into sent mailings,
 * which of them redirect, the per-recipient open and click counts in the report, and the reporting
 * pages reached by an issued link token, by a login session, or not at all. SkyverndTracking
 * writes raw HTTP/1.1 requests to the fixture's HTTP port and reads the replies through parseHttp.
 * trackedMailing sends a mailing whose HTML holds tracking links, and finishedReport waits until
 * every recipient is finished. outboxMessageTo then finds each written message, so its URLs can be
 * extracted with trackingUrls and replayed through localTarget. Login posts first fetch a form
 * token and its cookie through loginForm.
 */
#include "DeliveryStatus.h"
#include "SkyverndFixture.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>
#include <QUrlQuery>

#include <gmime/gmime.h>

#include <gtest/gtest.h>

namespace {

using namespace skyvernd_test;

// One parsed HTTP reply: the status code, the raw header block without the blank line, and the
// body.
struct HttpAnswer
{
    // Stays 0 when the reply had no end of headers, so a broken reply fails every status check.
    int status = 0;
    QByteArray head, body;
    // Returns the value of the first header whose name matches case-insensitively, trimmed, so the
    // '\r' left at each line's end is dropped. An absent header gives an empty array, which the
    // tests use to assert that no Location or Set-Cookie was sent.
    QByteArray header(const QByteArray &name) const
    {
        for (const QByteArray &line : head.split('\n')) {
            // A colon at position 0 gives no name, and a status line without a colon is never
            // taken as a header.
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
                return line.mid(colon + 1).trimmed();
        }
        return {};
    }
};

HttpAnswer parseHttp(const QByteArray &raw)
{
    HttpAnswer a;
    // The headers end at the first blank line, and the body is everything after its four bytes.
    const qsizetype end = raw.indexOf("\r\n\r\n");
    if (end < 0)
        return a;
    a.head = raw.left(end);
    a.body = raw.mid(end + 4);
    // The status is the second space-separated token of the status line, so "HTTP/1.1 302 Found"
    // gives 302. A missing token converts to 0.
    a.status = a.head.split(' ').value(1).toInt();
    return a;
}

// The href and src values of the tracking URLs in an HTML text, in order.
QStringList trackingUrls(const QString &html)
{
    // Takes both quoted and unquoted attribute values and stops at a quote, whitespace or '>', so
    // an unquoted href ending in ">News" yields only the URL. Only values containing "/tu/" are
    // kept.
    static const QRegularExpression re(QStringLiteral("(?:href|src)=\"?([^\"\\s>]*/tu/[^\"\\s>]*)"));
    QStringList out;
    for (auto it = re.globalMatch(html); it.hasNext();)
        out.append(it.next().captured(1));
    return out;
}

// The path and query of a URL, to ask the local service for it whatever host it names.
QByteArray localTarget(const QString &url)
{
    const qsizetype path = url.indexOf(QLatin1String("/tu/"));
    return url.mid(path).toUtf8();
}

class SkyverndTracking : public Skyvernd
{
protected:
    // The Cookie line is sent only when a cookie is given. raw() carries the request to the HTTP
    // port, and its reply is parsed.
    HttpAnswer get(const QByteArray &target, const QByteArray &cookie = QByteArray())
    {
        QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (!cookie.isEmpty())
            request += "Cookie: " + cookie + "\r\n";
        return parseHttp(raw(request + "\r\n", m_httpPort));
    }

    // The form body is sent as given, so callers percent-encode its values. Content-Length is its
    // byte count.
    HttpAnswer post(const QByteArray &target, const QByteArray &form, const QByteArray &cookie = QByteArray())
    {
        return parseHttp(raw("POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                             + (cookie.isEmpty() ? QByteArray() : "Cookie: " + cookie + "\r\n")
                             + "Content-Length: " + QByteArray::number(form.size()) + "\r\n\r\n" + form,
                             m_httpPort));
    }

    // The login form as a browser has it: its token, and the cookie that goes with it.
    struct LoginForm
    {
        QByteArray token, cookie;
    };
    // The token is the value of the hidden field "f". The cookie is the name=value part of
    // Set-Cookie. When the service sets none, as it does for a browser that already holds a form
    // cookie, the cookie passed in is kept.
    LoginForm loginForm(const QByteArray &cookie = QByteArray())
    {
        const HttpAnswer page = get("/reporting/login.aspx", cookie);
        static const QRegularExpression field(QStringLiteral("name=\"f\" value=\"([^\"]*)\""));
        const QByteArray set = page.header("Set-Cookie").split(';').first();
        return {field.match(QString::fromUtf8(page.body)).captured(1).toLatin1(), set.isEmpty() ? cookie : set};
    }
    // Posts the login form as a browser fills it in.
    HttpAnswer postLogin(const QByteArray &fields)
    {
        // Each call fetches a new form, so the token and cookie posted always belong together.
        const LoginForm form = loginForm();
        return post("/reporting/login.aspx", fields + "&f=" + QUrl::toPercentEncoding(QString::fromLatin1(form.token)), form.cookie);
    }

    // A mailing as the program sends it after rewriting its links for tracking.
    ServiceCommand trackedMailing(const QByteArray &transmit, int count, const QString &logfile)
    {
        ServiceCommand c = login("Send");
        c.OBVersion += QStringLiteral(" (CompNoEnc)");
        // The angle brackets let the report pages show that the name is HTML-escaped ("Autumn
        // &lt;sale&gt;").
        c.Name = QStringLiteral("Autumn <sale>");
        c.Logfile = logfile;
        // Email comes first, matching the column order of the transmitted header line.
        c.Fields = QStringLiteral("[Email]\n[FirstName]\n");
        c.RecipientList = zipBase64(transmit);
        c.RecipientCount = QString::number(count);
        ClientParts parts;
        parts.subject = QStringLiteral("News for [FirstName]");
        parts.plain = QStringLiteral("Hello [FirstName], today is [DateToday].");
        // Three links and one open image: a quoted link, an unquoted link, and a repeat of the
        // first target. Each message should therefore carry four tracking URLs, with the first and
        // third alike after rewriting.
        parts.html = QStringLiteral(
            "<html><body><p>Hello [FirstName]</p>"
            "<a href=\"http://track.example/tu/tr.aspx?ID=[LTRACKINGID]&LEA=[Email]&T=http://shop.example/sale?a=1&b=2\">Sale</a> "
            "<a href=http://track.example/tu/tr.aspx?ID=[LTRACKINGID]&LEA=[Email]&T=https://shop.example/news>News</a> "
            "<a href=\"http://track.example/tu/tr.aspx?ID=[LTRACKINGID]&LEA=[Email]&T=http://shop.example/sale?a=1&b=2\">Again</a>"
            "<img border=0 src=\"http://track.example/tu/t.aspx?ID=[LTRACKINGID]&LEA=[Email]&T=V\" width=1 height=1></body></html>");
        c.Message = DecodeWindows1252(ClientMessage(parts));
        return c;
    }

    // The report's lines once every recipient is finished.
    QStringList finishedReport(const QString &logfile, int count)
    {
        ServiceCommand report = login("RetrieveReport");
        report.Logfile = logfile;
        QElapsedTimer clock;
        clock.start();
        QStringList lines;
        // Polls every 100 ms for up to 30 seconds, counting lines that hold ",Delivered," or
        // ",Failed,". The header line never matches. On timeout the last lines are still returned,
        // so the caller's own assertions report the failure.
        while (clock.elapsed() < 30000) {
            lines = exchange(report).Report.split(QStringLiteral("\r\n"));
            int finished = 0;
            for (const QString &line : lines)
                finished += line.contains(QLatin1String(",Delivered,")) || line.contains(QLatin1String(",Failed,"));
            if (finished == count)
                break;
            QThread::msleep(100);
        }
        return lines;
    }

    // The outbox's message to one address.
    QByteArray outboxMessageTo(const QString &address)
    {
        // Looks only at the files in outbox/new and picks the one whose X-Envelope-To header names
        // the address. With no match the result is empty, which callers assert against.
        QDir dir(data() + QStringLiteral("/outbox/new"));
        for (const QString &name : dir.entryList(QDir::Files)) {
            QFile f(dir.filePath(name));
            f.open(QIODevice::ReadOnly);
            const QByteArray raw = f.readAll();
            if (raw.contains("X-Envelope-To: <" + address.toUtf8() + ">"))
                return raw;
        }
        return {};
    }
};

TEST_F(SkyverndTracking, OpensAndClicksAreCountedPerRecipientAndOnlyTheMessagesLinksRedirect)
{
    // The certificate lives in a temporary directory that is removed at the end of the test. The
    // config points the TLS settings at it, and port 0 lets the HTTPS listener take any free port,
    // which m_httpsPort then holds.
    const QTemporaryDir certs;
    ASSERT_TRUE(makeCertificate(certs.path()));
    writeConfig(("tls_certificate=" + certs.path() + "/cert.pem\ntls_key=" + certs.path() + "/key.pem\n").toUtf8());
    addDemo();
    start({QStringLiteral("--https"), QStringLiteral("127.0.0.1:0")});
    const ServiceResponse accepted = exchange(trackedMailing("Email;FirstName;\r\nann@example.org;Ann;\r\nbob@example.org;Bob;\r\n", 2,
                                                             QStringLiteral("7-Autumn")));
    ASSERT_EQ(accepted.ResponseString, QStringLiteral("Email delivery successful")) << accepted.MessageToUser.toStdString();
    // Waiting until both recipients are finished means their messages are already in the outbox.
    finishedReport(QStringLiteral("7-Autumn"), 2);

    QHash<QString, QStringList> urls;
    for (const QString &address : {QStringLiteral("ann@example.org"), QStringLiteral("bob@example.org")}) {
        const QByteArray raw = outboxMessageTo(address);
        ASSERT_FALSE(raw.isEmpty()) << address.toStdString();
        const ParsedMail mail = ParseWithGMime(raw);
        // [DateToday] must be replaced with today's date in the system locale's short format.
        EXPECT_TRUE(mail.plainText.contains(QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat)))
            << mail.plainText.toStdString();
        urls[address] = trackingUrls(mail.htmlText);
        ASSERT_EQ(urls[address].size(), 4) << mail.htmlText.toStdString();
        // The address travels nowhere in a URL, and the links name their target by number.
        for (const QString &url : std::as_const(urls[address])) {
            // After rewriting, each URL keeps its tracking host but has lost the LEA parameter,
            // the address and the unreplaced [LTRACKINGID] placeholder.
            EXPECT_FALSE(url.contains(QLatin1String("LEA"), Qt::CaseInsensitive)) << url.toStdString();
            EXPECT_FALSE(url.contains(QLatin1String("example.org"))) << url.toStdString();
            EXPECT_FALSE(url.contains(QLatin1String("[LTRACKINGID]"))) << url.toStdString();
            EXPECT_TRUE(url.startsWith(QLatin1String("http://track.example/tu/"))) << url.toStdString();
        }
        // Links one and three share a target and so share a link number, which makes their whole
        // URLs equal. The second target gets another number.
        EXPECT_EQ(urls[address][0], urls[address][2]) << "one target, one link number";
        EXPECT_NE(urls[address][0], urls[address][1]);
    }
    // idOf reads the ID query item, which is the same in all four of one recipient's URLs.
    const auto idOf = [](const QString &url) { return QUrlQuery(QUrl(url)).queryItemValue(QStringLiteral("ID")); };
    const QString ann = idOf(urls[QStringLiteral("ann@example.org")][0]);
    const QString bob = idOf(urls[QStringLiteral("bob@example.org")][0]);
    EXPECT_GE(ann.size(), 16);
    EXPECT_NE(ann, bob);
    // The id must not hold the job id followed by '-', so it cannot be a job-and-row number.
    EXPECT_FALSE(ann.contains(accepted.JobID + QLatin1Char('-'))) << "the id is no job and row number";

    // Ann opens twice (once over TLS) and follows the sale; Bob follows the news.
    const HttpAnswer pixel = get(localTarget(urls[QStringLiteral("ann@example.org")][3]));
    // Index 3 is the open image: a 200 reply carrying a GIF.
    EXPECT_EQ(pixel.status, 200);
    EXPECT_EQ(pixel.header("Content-Type"), QByteArray("image/gif"));
    EXPECT_TRUE(pixel.body.startsWith("GIF89a"));
    {
        QSslSocket tls;
        // Certificate checks are turned off because the certificate was made just for this test.
        // The same pixel fetched here counts as Ann's second open.
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        tls.connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_httpsPort);
        ASSERT_TRUE(tls.waitForEncrypted(10000)) << tls.errorString().toStdString();
        tls.write("GET " + localTarget(urls[QStringLiteral("ann@example.org")][3]) + " HTTP/1.1\r\nHost: x\r\n\r\n");
        const HttpAnswer overTls = parseHttp(readToEnd(tls));
        EXPECT_EQ(overTls.status, 200);
        EXPECT_TRUE(overTls.body.startsWith("GIF89a"));
    }
    // Index 0 is the sale link. Its redirect must give back the full target, with "&b=2" intact.
    const HttpAnswer sale = get(localTarget(urls[QStringLiteral("ann@example.org")][0]));
    EXPECT_EQ(sale.status, 302);
    EXPECT_EQ(sale.header("Location"), QByteArray("http://shop.example/sale?a=1&b=2"));
    const HttpAnswer news = get(localTarget(urls[QStringLiteral("bob@example.org")][1]));
    EXPECT_EQ(news.status, 302);
    EXPECT_EQ(news.header("Location"), QByteArray("https://shop.example/news"));

    // Nothing else redirects: another link number, a target the message never held, a
    // made-up id. The older form naming a target of the message still works.
    struct Case { QByteArray target; int status; QByteArray location; };
    // Each case is refused except the last. L=7 and L=-1 lie outside the two link numbers Ann's
    // message has (0 and 1). Two cases name targets the message never held. One uses a made-up id
    // and one has no id. The last case uses the older T= form with a target the message holds, so
    // it redirects and counts as a click for Ann despite its wrong LEA.
    const Case cases[] = {
        {"/tu/tr.aspx?ID=" + ann.toLatin1() + "&L=7", 404, {}},
        {"/tu/tr.aspx?ID=" + ann.toLatin1() + "&L=-1", 404, {}},
        {"/tu/tr.aspx?ID=" + ann.toLatin1() + "&T=http://evil.example/login", 404, {}},
        {"/tu/tr.aspx?ID=" + ann.toLatin1() + "&LEA=ann@example.org&T=https://evil.example/", 404, {}},
        {"/tu/tr.aspx?ID=madeup0000000000000&L=0", 404, {}},
        {"/tu/tr.aspx?T=http://shop.example/sale?a=1&b=2", 404, {}},
        {"/tu/tr.aspx?ID=" + ann.toLatin1() + "&LEA=x&T=https://shop.example/news", 302, "https://shop.example/news"},
    };
    for (const Case &c : cases) {
        const HttpAnswer a = get(c.target);
        EXPECT_EQ(a.status, c.status) << c.target.toStdString();
        EXPECT_EQ(a.header("Location"), c.location) << c.target.toStdString();
        // Every refused link gets the same explanatory page.
        if (c.status == 404) {
            EXPECT_TRUE(a.body.contains("This link is not known")) << c.target.toStdString();
        }
    }
    // An unknown id still gets its picture, and counts for nobody.
    EXPECT_EQ(get("/tu/t.aspx?ID=madeup&T=V").status, 200);

    // Ann's report row reads "2,2": two opens (plain HTTP and TLS) and two clicks (the sale link
    // and the older-form news case). Bob's row reads "0,1" for his one news click. The made-up-id
    // pixel counts for neither.
    const QStringList report = finishedReport(QStringLiteral("7-Autumn"), 2);
    ASSERT_EQ(report.size(), 3);
    EXPECT_EQ(report[0], QStringLiteral("Email,JobID,Status,Code,Text,Finished,Opens,Clicks"));
    EXPECT_TRUE(report[1].startsWith(QStringLiteral("ann@example.org,"))) << report[1].toStdString();
    EXPECT_TRUE(report[1].contains(QStringLiteral(",Delivered,250,"))) << report[1].toStdString();
    // section(',', -2) takes the last two fields, which the header line names Opens and Clicks.
    EXPECT_EQ(report[1].section(QLatin1Char(','), -2), QStringLiteral("2,2")) << "opens, clicks";
    EXPECT_TRUE(report[2].startsWith(QStringLiteral("bob@example.org,"))) << report[2].toStdString();
    EXPECT_EQ(report[2].section(QLatin1Char(','), -2), QStringLiteral("0,1"));
}

// The DOM Chromium builds from a page, or empty when there is no Chromium.
QString renderedDom(const QString &url)
{
    // An empty result means the chromium executable was not found on the path, and the caller
    // skips the test.
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty())
        return {};
    // Each run gets a fresh temporary profile, so earlier browser state cannot leak in.
    QTemporaryDir profile;
    QProcess p;
    p.start(chromium, {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                       QStringLiteral("--disable-background-networking"), QStringLiteral("--no-first-run"),
                       QStringLiteral("--user-data-dir=") + profile.path(), QStringLiteral("--dump-dom"), url});
    // On a 90-second timeout the process is killed, and the result is the non-empty text
    // "timeout". The caller then fails on the page content instead of skipping.
    if (!p.waitForFinished(90000)) {
        p.kill();
        p.waitForFinished(5000);
        return QStringLiteral("timeout");
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

TEST_F(SkyverndTracking, ReportPagesOpenWithTheIssuedLinkOrALoginAndNeverWithAPasswordInTheUrl)
{
    addDemo();
    start();
    // The third line has no valid address, so it fails: the test expects two deliveries and one
    // bounce.
    const ServiceResponse accepted = exchange(trackedMailing(
        "Email;FirstName;\r\nann@example.org;Ann;\r\nbob@example.org;Bob;\r\nnot-an-address;Eve;\r\n", 3, QStringLiteral("8-Autumn")));
    ASSERT_EQ(accepted.ResponseString, QStringLiteral("Email delivery successful")) << accepted.MessageToUser.toStdString();
    finishedReport(QStringLiteral("8-Autumn"), 3);
    const QStringList annUrls = trackingUrls(ParseWithGMime(outboxMessageTo(QStringLiteral("ann@example.org"))).htmlText);
    ASSERT_EQ(annUrls.size(), 4);
    // Following Ann's news link (index 1) once gives the pages their single click.
    ASSERT_EQ(get(localTarget(annUrls[1])).status, 302);

    ServiceCommand issue = login("IssueReportLink");
    issue.Logfile = QStringLiteral("8-Autumn");
    const ServiceResponse link = exchange(issue);
    // The issued link comes back in the Report field. It must point at this service's HTTP port,
    // carry the job in j= and a token in t=, and never contain the account password used for the
    // logins below.
    ASSERT_EQ(link.ResponseString, QStringLiteral("Report link issued")) << link.MessageToUser.toStdString();
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(m_httpPort);
    EXPECT_TRUE(link.Report.startsWith(base + QStringLiteral("/reporting/DeliverySummary.aspx?j=8-Autumn&t=")))
        << link.Report.toStdString();
    EXPECT_FALSE(link.Report.contains(QLatin1String("s3cret")));
    ServiceCommand unknownJob = issue;
    unknownJob.Logfile = QStringLiteral("99-None");
    // Asking for a link to a job that does not exist is answered with "Report link failed".
    EXPECT_EQ(exchange(unknownJob).ResponseString, QStringLiteral("Report link failed"));

    // The program learns where the pages are.
    const HttpAnswer site = get("/reporting/RetrieveLogSite.aspx?ID=demo");
    EXPECT_EQ(site.status, 200);
    // The first line of the reply, up to '\r', is the base address of the report pages.
    EXPECT_EQ(site.body.split('\r').first(), base.toUtf8());

    // The page is rendered by a headless browser, so its scripts run before the DOM is checked.
    // Without a browser, the test is skipped only after the link checks above have passed.
    const QString dom = renderedDom(link.Report);
    if (dom.isEmpty())
        GTEST_SKIP() << "chromium is not installed";
    EXPECT_TRUE(dom.contains(QLatin1String("<h1>Delivery summary: Autumn &lt;sale&gt;</h1>"))) << dom.toStdString();
    EXPECT_TRUE(dom.contains(QLatin1String("id=\"recipients\">3<"))) << dom.toStdString();
    EXPECT_TRUE(dom.contains(QLatin1String("id=\"delivered\">2<")));
    EXPECT_TRUE(dom.contains(QLatin1String("id=\"bounced\">1<")));
    // One of the two delivered recipients clicked, which gives 50.0%.
    EXPECT_TRUE(dom.contains(QLatin1String("id=\"clicked\">1 (50.0%)<")));
    // The bounce row shows the invalid address with reply code 553.
    EXPECT_TRUE(dom.contains(QLatin1String("<td>not-an-address</td><td>553</td><td>5.1.3 The recipient address")));
    EXPECT_TRUE(dom.contains(QLatin1String("<td>https://shop.example/news</td><td class=\"n\">1</td>")));
    // The chart is the service's own SVG: one bar for the hour, of both deliveries.
    static const QRegularExpression bar(QStringLiteral("<rect class=\"bar\"[^>]*data-count=\"2\""));
    EXPECT_TRUE(dom.contains(QLatin1String("<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"delivery-chart\"")));
    // Exactly one bar is drawn, and the regular expression requires that bar to carry
    // data-count="2".
    EXPECT_EQ(dom.count(QLatin1String("<rect class=\"bar\"")), 1);
    EXPECT_TRUE(bar.match(dom).hasMatch());

    // Without the token or a session: the login page. A password in the link is not taken.
    struct Case { QByteArray target; int status; QByteArray location; };
    // The token is everything after "&t=" in the issued link.
    const QByteArray token = link.Report.section(QStringLiteral("&t="), 1).toLatin1();
    QByteArray tampered = token;
    // The character a third of the way in becomes 'A', or 'B' if it already was 'A', so the token
    // always changes.
    tampered[tampered.size() / 3] = tampered[tampered.size() / 3] == 'A' ? 'B' : 'A';
    // A request without a token is redirected to the login page, which keeps j. A password in the
    // URL is ignored the same way. A changed token, or a valid token used for another job, is
    // refused with 403. Jobs.aspx has no job, so its redirect has no query.
    const Case cases[] = {
        {"/reporting/DeliverySummary.aspx?j=8-Autumn", 303, "/reporting/login.aspx?j=8-Autumn"},
        {"/reporting/DeliverySummary.aspx?u=demo&p=s3cret&j=8-Autumn", 303, "/reporting/login.aspx?j=8-Autumn"},
        {"/reporting/DeliverySummary.aspx?j=8-Autumn&t=" + tampered, 403, {}},
        {"/reporting/DeliverySummary.aspx?j=9-Other&t=" + token, 403, {}},
        {"/reporting/ClickViewSummary.aspx?j=8-Autumn", 303, "/reporting/login.aspx?j=8-Autumn"},
        {"/reporting/Jobs.aspx", 303, "/reporting/login.aspx"},
    };
    for (const Case &c : cases) {
        const HttpAnswer a = get(c.target);
        EXPECT_EQ(a.status, c.status) << c.target.toStdString();
        EXPECT_EQ(a.header("Location"), c.location) << c.target.toStdString();
        // No refused or redirected request may set a cookie.
        EXPECT_TRUE(a.header("Set-Cookie").isEmpty()) << c.target.toStdString();
    }
    // The token exactly as issued opens the summary.
    EXPECT_EQ(get("/reporting/DeliverySummary.aspx?j=8-Autumn&t=" + token).status, 200);

    const HttpAnswer form = get("/reporting/login.aspx?j=8-Autumn");
    EXPECT_EQ(form.status, 200);
    EXPECT_TRUE(form.body.contains("<input type=\"password\" name=\"p\""));
    // The login form carries j as a hidden field, so logging in returns to the same job.
    EXPECT_TRUE(form.body.contains("name=\"j\" value=\"8-Autumn\""));

    // A wrong password gets 403 and no report session cookie.
    const HttpAnswer wrong = postLogin("u=demo&p=wrong&j=8-Autumn");
    EXPECT_EQ(wrong.status, 403);
    EXPECT_TRUE(wrong.body.contains("The user name or the password is wrong."));
    EXPECT_FALSE(wrong.header("Set-Cookie").contains("skyvernd_report"));
    const HttpAnswer right = postLogin("u=demo&p=s3cret&j=8-Autumn");
    // A right password redirects back to the job's summary and sets an HttpOnly skyvernd_report
    // session cookie. Only its name=value part is sent on later requests.
    EXPECT_EQ(right.status, 303);
    EXPECT_EQ(right.header("Location"), QByteArray("/reporting/DeliverySummary.aspx?j=8-Autumn"));
    const QByteArray cookie = right.header("Set-Cookie").split(';').first();
    EXPECT_TRUE(right.header("Set-Cookie").contains("HttpOnly"));
    ASSERT_TRUE(cookie.startsWith("skyvernd_report="));

    // The session cookie opens the pages without a token. Ann's row shows 0 opens and 1 click,
    // because she clicked here but never loaded the image.
    const HttpAnswer clicks = get("/reporting/ClickViewSummary.aspx?j=8-Autumn", cookie);
    EXPECT_EQ(clicks.status, 200);
    EXPECT_TRUE(clicks.body.contains("id=\"clicks\">1<"));
    EXPECT_TRUE(clicks.body.contains("<td>ann@example.org</td><td class=\"n\">0</td><td class=\"n\">1</td>"));
    const HttpAnswer jobs = get("/reporting/Jobs.aspx", cookie);
    EXPECT_EQ(jobs.status, 200);
    EXPECT_TRUE(jobs.body.contains("Autumn &lt;sale&gt;</a>"));
    // After logout the same cookie no longer opens Jobs.aspx, which redirects to login again.
    EXPECT_EQ(get("/reporting/logout.aspx", cookie).status, 303);
    EXPECT_EQ(get("/reporting/Jobs.aspx", cookie).status, 303);

    // Wrong passwords from one address soon wait before they are checked at all.
    int slowed = 0;
    // This follows one wrong password above, so seven more guesses must push at least one reply
    // into 429 with the throttling message.
    for (int i = 0; i < 7; ++i) {
        const HttpAnswer a = postLogin("u=demo&p=guess" + QByteArray::number(i));
        slowed += a.status == 429 && a.body.contains("Too many failed logins from your address");
    }
    EXPECT_GE(slowed, 1);
}

// The login form only takes a post that brings back the token of a form this service
// handed out, with the cookie it was handed out with: a form on another site has the
// cookie at most. Refused posts get the login page again, with a fresh token.
TEST_F(SkyverndTracking, LoginFormTakesOnlyItsOwnTokenWithItsCookie)
{
    addDemo();
    start();
    // The first form gives a non-empty token and a skyvernd_form cookie. A second form gets a
    // different cookie, so tokens can be tested against the wrong cookie.
    const LoginForm form = loginForm();
    ASSERT_FALSE(form.token.isEmpty());
    ASSERT_TRUE(form.cookie.startsWith("skyvernd_form="));
    const HttpAnswer page = get("/reporting/login.aspx", form.cookie);
    EXPECT_TRUE(page.header("Set-Cookie").isEmpty()) << "a browser's form cookie is kept";
    const LoginForm other = loginForm();
    ASSERT_NE(other.cookie, form.cookie);
    // The changed token differs in its fifth character from the end. The expired and far-future
    // tokens replace the part before the first '.' with another number and keep the rest.
    QByteArray tampered = form.token;
    tampered[tampered.size() - 5] = tampered[tampered.size() - 5] == 'A' ? 'B' : 'A';
    const QByteArray expired = "1700000000." + form.token.mid(form.token.indexOf('.') + 1);
    const QByteArray farFuture = "4102444800." + form.token.mid(form.token.indexOf('.') + 1);

    const QByteArray fields = "u=demo&p=s3cret&j=8-Autumn";
    struct Case { const char *what; QByteArray token, cookie; };
    // Each case must be refused before any password is checked, from a missing token and cookie
    // through to a token shaped like a report link's.
    const Case refused[] = {
        {"no token, no cookie", {}, {}},
        {"no token", {}, form.cookie},
        {"token without its cookie", form.token, {}},
        {"token with another form's cookie", form.token, other.cookie},
        {"a changed token", tampered, form.cookie},
        {"an expired token", expired, form.cookie},
        {"a token that would last for years", farFuture, form.cookie},
        {"a report link's token", "demo.8-Autumn", form.cookie},
    };
    for (const Case &c : refused) {
        // A default-constructed token is null, so those cases post no f field at all instead of an
        // empty one.
        const QByteArray body = fields + (c.token.isNull() ? QByteArray() : "&f=" + QUrl::toPercentEncoding(QString::fromLatin1(c.token)));
        const HttpAnswer a = post("/reporting/login.aspx", body, c.cookie);
        EXPECT_EQ(a.status, 403) << c.what;
        EXPECT_TRUE(a.body.contains("The login form has expired or did not come from this site; please log in again."))
            << c.what << ": " << a.body.left(600).constData();
        // A refused post shows the login page again, with j still filled in.
        EXPECT_TRUE(a.body.contains("<input type=\"password\" name=\"p\"")) << c.what;
        EXPECT_TRUE(a.body.contains("name=\"j\" value=\"8-Autumn\"")) << c.what;
        // No refusal may set the report session cookie.
        EXPECT_FALSE(a.header("Set-Cookie").contains("skyvernd_report")) << c.what;
    }
    // The refusals tried no password, so nothing slows the right one down.
    const HttpAnswer right = post("/reporting/login.aspx", fields + "&f=" + QUrl::toPercentEncoding(QString::fromLatin1(form.token)),
                                  form.cookie);
    // The token and cookie of the first form still work after all the refusals.
    EXPECT_EQ(right.status, 303) << right.body.constData();
    EXPECT_TRUE(right.header("Set-Cookie").startsWith("skyvernd_report="));
    // A page refused for its token offers one that works.
    const HttpAnswer again = post("/reporting/login.aspx", fields, form.cookie);
    static const QRegularExpression field(QStringLiteral("name=\"f\" value=\"([^\"]*)\""));
    const QByteArray fresh = field.match(QString::fromUtf8(again.body)).captured(1).toLatin1();
    ASSERT_FALSE(fresh.isEmpty());
    EXPECT_EQ(post("/reporting/login.aspx", fields + "&f=" + QUrl::toPercentEncoding(QString::fromLatin1(fresh)), form.cookie).status,
              303);
}

} // namespace
