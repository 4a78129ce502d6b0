/*
 * Serves the service's small HTTP interface: open pixels and link redirects, unsubscribe and
 * sign-up forms, the password reset form, the home-server lookup, and the reporting pages with
 * their login. accept reads each connection until its head and body are complete, builds a Request
 * and hands it to respondLater. respondLater answers the login and reset POSTs asynchronously and
 * everything else at once through respond. Each reply is written once with Connection: close, and
 * the socket is then closed. Password hashing and checking run on m_hashing, a one-thread pool,
 * and their results come back to the endpoint's thread through queued calls, where the store and
 * the reset codes are used.
 */
#include "HttpEndpoint.h"

#include "MessageMerge.h"
#include "ReportPages.h"
#include "TrackingLinks.h"

#include <QPointer>
#include <QSslServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <memory>

namespace {

// The request head may grow to 16384 bytes before a 400; this is checked only while the blank line
// has not yet arrived.
constexpr qsizetype kMaxHeaderBytes = 16 * 1024;
// A Content-Length above 65536 is refused with 413 before any body is waited for.
constexpr qsizetype kMaxBodyBytes = 64 * 1024;

// Codes not listed get the phrase "Error"; the status number itself is still sent as given.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    default: return "Error";
    }
}

// Each connection carries one request, so every reply says Connection: close. {404, "text/plain",
// "Not found.\n"} becomes "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length:
// 11\r\nConnection: close\r\n\r\nNot found.\n".
QByteArray serialize(const HttpEndpoint::Reply &reply)
{
    QByteArray extra;
    for (const auto &[name, value] : reply.headers)
        extra += name + ": " + value + "\r\n";
    return "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\nContent-Type: "
        + reply.contentType + "\r\nContent-Length: " + QByteArray::number(reply.body.size()) + "\r\n" + extra
        + "Connection: close\r\n\r\n" + reply.body;
}

// Form values as the form handler reads them: one "label: value" line each.
QString formText(const QList<QPair<QString, QString>> &items)
{
    QStringList lines;
    for (const auto &[rawName, value] : items) {
        // A name is one line's label: a line break in it would start a line of its own.
        QString name = rawName;
        for (QChar &c : name)
            if (c == QLatin1Char('\r') || c == QLatin1Char('\n'))
                c = QLatin1Char(' ');
        QString v = value;
        // CRLF goes to LF first, then a lone CR to LF, so one CRLF never becomes two breaks. The
        // next line turns every LF into CRLF: "a\rb\nc" becomes "a\r\nb\r\nc".
        v.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
        v.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
        lines.append(name + QStringLiteral(": ") + v);
    }
    return lines.join(QStringLiteral("\r\n"));
}

} // namespace

HttpEndpoint::HttpEndpoint(ServiceStore &store, const QString &ownServer, QObject *parent)
    : QObject(parent), m_store(store), m_ownServer(ownServer)
{
    // One thread: at most one password hash or check runs at a time, and the rest queue.
    m_hashing.setMaxThreadCount(1);
}

HttpEndpoint::~HttpEndpoint()
{
    // The hashing tasks capture this, so they must finish before the members they use are
    // destroyed.
    m_hashing.waitForDone();
}

namespace {

// Only the title is escaped; callers pass body as ready HTML.
HttpEndpoint::Reply page(int status, const QString &title, const QString &body)
{
    return {status, "text/html; charset=utf-8",
            ("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + title.toHtmlEscaped()
             + "</title></head><body><h1>" + title.toHtmlEscaped() + "</h1>" + body + "</body></html>\n")
                .toUtf8()};
}

// User and code are escaped into hidden and visible fields, so the form posts them back. With a
// problem the page is a 400, otherwise a 200. The title's user is escaped by page.
HttpEndpoint::Reply resetForm(const QString &user, const QString &code, const QString &problem = QString())
{
    QString body;
    if (!problem.isEmpty())
        body += QStringLiteral("<p><strong>") + problem.toHtmlEscaped() + QStringLiteral("</strong></p>");
    body += QStringLiteral("<form method=\"post\" action=\"/resetpassword\">"
                           "<input type=\"hidden\" name=\"u\" value=\"%1\">"
                           "<p><label>Code <input name=\"code\" value=\"%2\" autocomplete=\"off\"></label></p>"
                           "<p><label>New password <input type=\"password\" name=\"password\" autocomplete=\"new-password\"></label></p>"
                           "<p><label>Once more <input type=\"password\" name=\"confirm\" autocomplete=\"new-password\"></label></p>"
                           "<p><button type=\"submit\">Change the password</button></p></form>")
                .arg(user.toHtmlEscaped(), code.toHtmlEscaped());
    return page(problem.isEmpty() ? 200 : 400, QStringLiteral("Choose a new password for %1").arg(user), body);
}

constexpr qsizetype kMinPasswordLength = 8;

} // namespace

void HttpEndpoint::respondLater(const Request &request, const std::function<void(const Reply &)> &done)
{
    const QByteArray &method = request.method;
    const QByteArray &contentType = request.contentType;
    const QByteArray &body = request.body;
    const QString path = QUrl(QString::fromUtf8(request.target)).path();
    // The login path is matched without regard to case; the reset path must match exactly.
    if (path.compare(QLatin1String("/reporting/login.aspx"), Qt::CaseInsensitive) == 0 && method == "POST") {
        login(request, done);
        return;
    }
    // Everything else, including GET of /resetpassword, is answered synchronously by respond.
    if (path != QLatin1String("/resetpassword") || method != "POST") {
        done(respond(request));
        return;
    }
    if (!contentType.toLower().startsWith("application/x-www-form-urlencoded")) {
        done({415, "text/plain; charset=utf-8", "Send the form as application/x-www-form-urlencoded.\n"});
        return;
    }
    QByteArray spaced = body;
    // Form encoding writes spaces as '+', which QUrlQuery does not decode. Swapping before
    // decoding keeps an escaped "%2B" a plus: "p=a+b%2Bc" gives "a b+c".
    spaced.replace('+', ' ');
    const QUrlQuery form(QString::fromUtf8(spaced));
    const QString user = form.queryItemValue(QStringLiteral("u"), QUrl::FullyDecoded).trimmed();
    const QString code = form.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded).trimmed();
    const QString password = form.queryItemValue(QStringLiteral("password"), QUrl::FullyDecoded);
    const QString confirm = form.queryItemValue(QStringLiteral("confirm"), QUrl::FullyDecoded);
    // The code is only checked here, not used up, so a wrong code never costs a hash.
    if (!m_resets || !m_resets->valid(user, code)) {
        done(page(403, QStringLiteral("This code is not valid"),
                  QStringLiteral("<p>The code is wrong, used already or expired. Ask the program for a new one.</p>")));
        return;
    }
    if (password != confirm) {
        done(resetForm(user, code, QStringLiteral("The two passwords differ.")));
        return;
    }
    // "short" fails for length; " secret12" fails for the leading blank.
    if (password.trimmed().size() < kMinPasswordLength || password.trimmed() != password) {
        done(resetForm(user, code, QStringLiteral("The password needs at least %1 characters, without blanks at either end.")
                                       .arg(kMinPasswordLength)));
        return;
    }
    // Hashing runs on the pool thread, and everything it needs is captured by value.
    m_hashing.start([this, user, code, password, done] {
        const QString hash = ServiceStore::hashPassword(password);
        // Back on the endpoint's thread, where m_resets and m_store are used.
        QMetaObject::invokeMethod(this, [this, user, code, hash, done] {
            // The code is used up only now, and only by one of two forms sent at once.
            if (!m_resets || !m_resets->redeem(user, code)) {
                done(page(403, QStringLiteral("This code is not valid"),
                          QStringLiteral("<p>The code is wrong, used already or expired. Ask the program for a new one.</p>")));
                return;
            }
            if (hash.isEmpty() || !m_store.setPasswordHash(user, hash)) {
                done(page(500, QStringLiteral("The password was not changed"),
                          QStringLiteral("<p>Please try again later.</p>")));
                return;
            }
            done(page(200, QStringLiteral("Your password was changed"),
                      QStringLiteral("<p>Enter the new password in the program's account settings.</p>")));
        }, Qt::QueuedConnection);
    });
}

HttpEndpoint::Reply HttpEndpoint::respond(const Request &request)
{
    const QByteArray &method = request.method;
    const QByteArray &contentType = request.contentType;
    const QByteArray &body = request.body;
    const QString &peer = request.peer;
    const QUrl url(QString::fromUtf8(request.target));
    const QString path = url.path();
    // Both tracking paths are matched without regard to case: tr.aspx is a click, t.aspx an open.
    if (path.compare(QLatin1String("/tu/t.aspx"), Qt::CaseInsensitive) == 0
        || path.compare(QLatin1String("/tu/tr.aspx"), Qt::CaseInsensitive) == 0) {
        if (method != "GET" && method != "HEAD")
            return {405, "text/plain; charset=utf-8", "Only GET is served here.\n", {}};
        return track(request, path.compare(QLatin1String("/tu/tr.aspx"), Qt::CaseInsensitive) == 0);
    }
    if (path.startsWith(QLatin1String("/reporting/"), Qt::CaseInsensitive) || path.compare(QLatin1String("/reporting"), Qt::CaseInsensitive) == 0)
        return reportPage(request, path.mid(10).mid(1).toLower());
    if (path.compare(QLatin1String("/retrieveipfor.aspx"), Qt::CaseInsensitive) == 0) {
        if (method != "GET" && method != "HEAD")
            return {405, "text/plain; charset=utf-8", "Only GET is served here.\n"};
        const QString user = QUrlQuery(url).queryItemValue(QStringLiteral("sv"), QUrl::FullyDecoded).trimmed();
        const auto account = user.isEmpty() ? std::nullopt : m_store.account(user);
        // Unknown accounts are told this instance too; the login then fails here.
        const QString server = account && !account->homeServer.isEmpty() ? account->homeServer : m_ownServer;
        return {200, "text/plain; charset=utf-8", server.toUtf8()};
    }
    // The rest of the path is the tracking id, taken without decoding.
    if (path.startsWith(QLatin1String("/u/")))
        return unsubscribe(request, path.mid(3));
    if (path.startsWith(QLatin1String("/subscribe/"))) {
        if (method != "POST")
            return {405, "text/plain; charset=utf-8", "Sign-up forms are sent with POST.\n"};
        // The account name follows "/subscribe/" (11 characters) and is percent-decoded; a '/' in
        // it is refused.
        const QString user = QUrl::fromPercentEncoding(path.mid(11).toUtf8());
        if (user.isEmpty() || user.contains(QLatin1Char('/')) || !m_store.account(user))
            return {404, "text/plain; charset=utf-8", "No such list.\n"};
        if (!contentType.toLower().startsWith("application/x-www-form-urlencoded"))
            return {415, "text/plain; charset=utf-8", "Send the form as application/x-www-form-urlencoded.\n"};
        QByteArray spaced = body;
        spaced.replace('+', ' ');
        const QUrlQuery query(QString::fromUtf8(spaced));
        const auto items = query.queryItems(QUrl::FullyDecoded);
        if (items.isEmpty())
            return {400, "text/plain; charset=utf-8", "The form is empty.\n"};
        QString subject = query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded).trimmed();
        if (subject.isEmpty())
            subject = QStringLiteral("Subscribe");
        // CR and LF become spaces, so the subject stays one line.
        subject.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        // Stored under the account's own spelling of the user name rather than the text from the
        // path.
        if (!m_store.addSubscriber(m_store.account(user)->user, peer, subject, formText(items)))
            return {500, "text/plain; charset=utf-8", "The sign-up could not be stored.\n"};
        return {200, "text/html; charset=utf-8",
                "<!DOCTYPE html><html><head><title>Thank you</title></head>"
                "<body><p>Thank you for signing up.</p></body></html>\n"};
    }
    if (path == QLatin1String("/resetpassword")) {
        // A POST here never arrives, because respondLater takes it; only GET and HEAD are served.
        if (method != "GET" && method != "HEAD")
            return {405, "text/plain; charset=utf-8", "Only GET and POST are served here.\n"};
        // Opening the link changes nothing, so that a mail scanner fetching it uses no code.
        const QUrlQuery query(url);
        return resetForm(query.queryItemValue(QStringLiteral("u"), QUrl::FullyDecoded).trimmed(),
                         query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded).trimmed());
    }
    return {404, "text/plain; charset=utf-8", "Not found.\n"};
}

bool HttpEndpoint::listen(const QHostAddress &address, quint16 port, QString *error)
{
    if (!m_server.listen(address, port)) {
        if (error)
            *error = m_server.errorString();
        return false;
    }
    // The signal is connected only once listening works. Plain connections are accepted with tls
    // false.
    connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, [this] { accept(&m_server, false); });
    return true;
}

bool HttpEndpoint::listenTls(const QHostAddress &address, quint16 port, const QSslConfiguration &tls, QString *error)
{
    auto *server = new QSslServer(this);
    server->setSslConfiguration(tls);
    // A TLS handshake that takes longer than 30 seconds is given up.
    server->setHandshakeTimeout(30000);
    m_tls = server;
    if (!server->listen(address, port)) {
        if (error)
            *error = server->errorString();
        return false;
    }
    connect(server, &QTcpServer::pendingConnectionAvailable, this, [this, server] { accept(server, true); });
    return true;
}

void HttpEndpoint::accept(QTcpServer *server, bool tls)
{
    // Takes every connection waiting, not just one per signal.
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Each connection gets 30 seconds in all, however far it has come. The timer belongs to
        // the socket, so it goes away with it.
        QTimer::singleShot(30000, socket, [socket] { socket->abort(); socket->deleteLater(); });
        // Shared by every readyRead call of this socket: the bytes so far, and whether an answer
        // has been started.
        auto buffer = std::make_shared<QByteArray>();
        auto done = std::make_shared<bool>(false);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer, done, tls] {
            // Bytes that arrive after the answer has started are still read, but never parsed.
            buffer->append(socket->readAll());
            if (*done)
                return;
            // Captures by reference, and is used only within this call.
            auto finish = [&](const Reply &reply) {
                *done = true;
                socket->write(serialize(reply));
                socket->disconnectFromHost();
            };
            const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
            if (headerEnd < 0) {
                if (buffer->size() > kMaxHeaderBytes)
                    finish({400, "text/plain; charset=utf-8", "The request head is too large.\n", {}});
                return;
            }
            // Split on LF; the CR left at each line's end is removed by trimmed().
            const QList<QByteArray> lines = buffer->left(headerEnd).split('\n');
            const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
            // The request line must have exactly three parts, as in "GET /tu/t.aspx?ID=x
            // HTTP/1.1".
            if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/")) {
                finish({400, "text/plain; charset=utf-8", "Malformed request.\n", {}});
                return;
            }
            qint64 length = 0;
            Request request;
            request.method = requestLine[0];
            request.target = requestLine[1];
            request.tls = tls;
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines[i].trimmed();
                const qsizetype colon = line.indexOf(':');
                // Lines with no name before the colon are skipped.
                if (colon <= 0)
                    continue;
                const QByteArray name = line.left(colon).trimmed().toLower();
                const QByteArray value = line.mid(colon + 1).trimmed();
                if (name == "content-length") {
                    bool ok = false;
                    // A later Content-Length overrides an earlier one; a non-number or a negative
                    // value gives 400.
                    length = value.toLongLong(&ok);
                    if (!ok || length < 0) {
                        finish({400, "text/plain; charset=utf-8", "Bad Content-Length.\n", {}});
                        return;
                    }
                } else if (name == "content-type") {
                    request.contentType = value;
                } else if (name == "cookie") {
                    // Several Cookie headers are joined with "; ", as if they were one.
                    request.cookie += (request.cookie.isEmpty() ? "" : "; ") + value;
                } else if (name == "transfer-encoding") {
                    // Any Transfer-Encoding header is refused, so a body is always read by
                    // Content-Length alone.
                    finish({400, "text/plain; charset=utf-8", "Chunked bodies are not accepted.\n", {}});
                    return;
                }
            }
            if (length > kMaxBodyBytes) {
                finish({413, "text/plain; charset=utf-8", "The form is too large.\n", {}});
                return;
            }
            // Waits for more data until the whole body has arrived; bytes beyond length are
            // ignored.
            if (buffer->size() - (headerEnd + 4) < length)
                return;
            request.body = buffer->mid(headerEnd + 4, length);
            request.peer = socket->peerAddress().toString();
            *done = true;
            // The socket may be deleted, by the timeout or by a disconnect, before an asynchronous
            // reply comes; the reply is then dropped.
            const QPointer<QTcpSocket> alive(socket);
            respondLater(request, [alive](const Reply &reply) {
                if (!alive)
                    return;
                alive->write(serialize(reply));
                alive->disconnectFromHost();
            });
        });
    }
}

namespace {

// The smallest transparent GIF: one pixel.
const QByteArray &pixel()
{
    // Decoded once and served to every open request.
    static const QByteArray gif = QByteArray::fromBase64("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7");
    return gif;
}

HttpEndpoint::Reply htmlReply(int status, const QString &html)
{
    // no-store keeps the pages out of caches. The policy allows no scripts, only inline styles,
    // images from this site and forms posted back to it.
    return {status, "text/html; charset=utf-8", html.toUtf8(),
            {{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"},
             {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; img-src 'self'; form-action 'self'"}}};
}

HttpEndpoint::Reply seeOther(const QString &location, const QByteArray &cookie = QByteArray())
{
    // A 303 makes the browser fetch the location with GET. The cookie header is added only when
    // one is given.
    HttpEndpoint::Reply r{303, "text/plain; charset=utf-8", "See " + location.toUtf8() + "\n", {{"Location", location.toUtf8()}}};
    if (!cookie.isEmpty())
        r.headers.emplaceBack("Set-Cookie", cookie);
    r.headers.emplaceBack("Cache-Control", "no-store");
    return r;
}

QString formValue(const QUrlQuery &form, const char *name)
{
    // Fully decoded; callers have already turned '+' into a space.
    return form.queryItemValue(QLatin1String(name), QUrl::FullyDecoded);
}

QString refQueryOf(const QString &reference)
{
    // "Spring sale" gives "?j=Spring%20sale"; an empty reference gives nothing.
    return reference.isEmpty() ? QString() : QStringLiteral("?j=") + QString::fromLatin1(QUrl::toPercentEncoding(reference));
}

} // namespace

QStringList HttpEndpoint::linksOf(qint64 jobId)
{
    // Each job's link list, in the order the tracking numbers refer to, is worked out once and
    // kept.
    const auto cached = m_links.constFind(jobId);
    if (cached != m_links.constEnd())
        return *cached;
    const auto job = m_store.job(jobId);
    const QStringList links = job ? RewriteTrackingLinks(job->message).links : QStringList();
    // The whole cache is cleared when it reaches 256 jobs. A job that is not found is cached as an
    // empty list.
    if (m_links.size() >= 256)
        m_links.clear();
    m_links.insert(jobId, links);
    return links;
}

HttpEndpoint::Reply HttpEndpoint::unsubscribe(const Request &request, const QString &trackingId)
{
    // An unknown tracking id, or a job that is gone, gives the 404 page.
    const auto recipient = m_store.recipientByTrackingId(trackingId);
    const auto job = recipient ? m_store.job(recipient->jobId) : std::nullopt;
    if (!job)
        return htmlReply(404, MessageHtml(QStringLiteral("This link is not known"),
                                          QStringLiteral("The link you followed is not known to this service, or it has expired.")));
    // Opening the link changes nothing: mail scanners fetch links, and only the POST of
    // RFC 8058 (the provider's button, or the form below) removes the recipient.
    if (request.method == "GET" || request.method == "HEAD")
        return htmlReply(200, QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Unsubscribe</title></head>"
                                             "<body><form method=\"post\"><input type=\"hidden\" name=\"List-Unsubscribe\" "
                                             "value=\"One-Click\"><button type=\"submit\">Unsubscribe</button></form></body></html>\n"));
    if (request.method != "POST")
        return {405, "text/plain; charset=utf-8", "Unsubscribe with POST.\n"};
    // The program removes the address by the campaign's removal subject, as it would
    // for a removal request mailed to the list address.
    QString subject = RemovalSubjectOf(job->message);
    if (subject.isEmpty())
        subject = QStringLiteral("Unsubscribe");
    // Stored as a sign-up for the job's owner, with the same "label: value" form text that
    // formText builds. The body of the POST is not read, so any POST to the link removes the
    // recipient.
    if (!m_store.addSubscriber(job->user, request.peer, subject, QStringLiteral("email: ") + recipient->address.trimmed()))
        return {500, "text/plain; charset=utf-8", "The request could not be stored.\n"};
    return htmlReply(200, MessageHtml(QStringLiteral("You are unsubscribed"),
                                      QStringLiteral("You will receive no more messages of this list.")));
}

HttpEndpoint::Reply HttpEndpoint::track(const Request &request, bool click)
{
    const QByteArray &target = request.target;
    const qsizetype queryStart = target.indexOf('?');
    const QByteArray query = queryStart < 0 ? QByteArray() : target.mid(queryStart + 1);
    // The old form carries the link last and unescaped ("&T=http://a/?b=1&c=2"): it is
    // everything after "T=", and the rest of the query is read without it.
    QByteArray head = query, oldTarget;
    const qsizetype t = query.startsWith("T=") ? 0 : query.indexOf("&T=");
    if (t >= 0) {
        head = query.left(t);
        oldTarget = query.mid(t + (t == 0 ? 2 : 3));
    }
    const QUrlQuery items(QString::fromLatin1(head));
    const QString id = items.queryItemValue(QStringLiteral("ID"), QUrl::FullyDecoded).trimmed();
    const auto recipient = m_store.recipientByTrackingId(id);
    // An open is recorded only for a known id, but the pixel is returned either way.
    if (!click) {
        if (recipient)
            m_store.recordOpen(recipient->jobId, recipient->seq);
        return {200, "image/gif", pixel(), {{"Cache-Control", "no-store, no-cache, max-age=0"}, {"Pragma", "no-cache"}}};
    }
    const auto unknown = [] {
        return htmlReply(404, MessageHtml(QStringLiteral("This link is not known"),
                                          QStringLiteral("The link you followed is not known to this service, or it has expired.")));
    };
    if (!recipient)
        return unknown();
    const QStringList links = linksOf(recipient->jobId);
    qsizetype index = -1;
    bool numbered = false;
    // A number in L wins over the old link text; when neither is given, index stays -1.
    const qsizetype given = items.queryItemValue(QStringLiteral("L")).toLongLong(&numbered);
    if (numbered)
        index = given;
    else if (!oldTarget.isEmpty())
        index = LinkIndexOf(links, QUrl::fromPercentEncoding(oldTarget));
    const QString location = RedirectTarget(links, index);
    // No target for the index gives the same 404 as an unknown id, and no click is recorded.
    if (location.isEmpty())
        return unknown();
    m_store.recordClick(recipient->jobId, recipient->seq, int(index));
    return {302, "text/plain; charset=utf-8", "Moved to " + location.toUtf8() + "\n",
            {{"Location", location.toUtf8()}, {"Cache-Control", "no-store"}, {"Referrer-Policy", "no-referrer"}}};
}

HttpEndpoint::Reply HttpEndpoint::reportPage(const Request &request, const QString &page)
{
    const QUrlQuery query(QUrl(QString::fromUtf8(request.target)));
    // Answered for any method, before the method check below. An account homed on another instance
    // gets an empty line.
    if (page == QLatin1String("retrievelogsite.aspx")) {
        const QString user = query.queryItemValue(QStringLiteral("ID"), QUrl::FullyDecoded).trimmed();
        const auto account = user.isEmpty() ? std::nullopt : m_store.account(user);
        // Another instance's accounts have their reports there.
        QString site = m_reportingSite;
        if (account && !account->homeServer.isEmpty())
            site.clear();
        return {200, "text/plain; charset=utf-8", site.toUtf8() + "\r\n", {}};
    }
    if (request.method != "GET" && request.method != "HEAD")
        return {405, "text/plain; charset=utf-8", "Only GET is served here.\n", {}};
    const QString reference = query.queryItemValue(QStringLiteral("j"), QUrl::FullyDecoded).trimmed();
    if (page == QLatin1String("login.aspx")) {
        // A link that carries a password (the older form of the program's link) is not
        // taken: the password is neither checked nor kept, and the user logs in here.
        const bool passwordInUrl = query.hasQueryItem(QStringLiteral("p"));
        return loginPage(200, request.cookie, request.tls, query.queryItemValue(QStringLiteral("u"), QUrl::FullyDecoded).trimmed(),
                         reference, passwordInUrl ? QStringLiteral("Please log in with your password here.") : QString());
    }
    if (page == QLatin1String("logout.aspx")) {
        if (m_access)
            m_access->endSession(request.cookie);
        return seeOther(QStringLiteral("/reporting/login.aspx"),
                        QByteArray(ReportAccess::kCookieName) + "=; Path=/reporting; Max-Age=0; HttpOnly; SameSite=Lax");
    }
    // Page names arrive lowercased from respond, so "DeliverySummary.aspx" matches.
    const bool jobPage = page == QLatin1String("deliverysummary.aspx") || page == QLatin1String("clickviewsummary.aspx");
    const bool listPage = page.isEmpty() || page == QLatin1String("jobs.aspx");
    if (!jobPage && !listPage)
        return {404, "text/plain; charset=utf-8", "Not found.\n", {}};

    // Who is asking: a session, or a token for this job, which starts a session.
    std::optional<QString> user = m_access ? m_access->sessionUser(request.cookie) : std::nullopt;
    QByteArray newCookie;
    const QString token = query.queryItemValue(QStringLiteral("t"), QUrl::FullyDecoded).trimmed();
    if (!token.isEmpty() && m_access) {
        const auto grant = m_access->checkToken(token);
        // A token opens only a job page, only for the reference it was issued for, and only for an
        // existing account. It then starts a session, whose cookie is Secure over TLS.
        if (grant && jobPage && grant->reference == reference && m_store.account(grant->user)) {
            user = m_store.account(grant->user)->user;
            newCookie = QByteArray(ReportAccess::kCookieName) + '=' + m_access->startSession(*user).toLatin1()
                + "; Path=/reporting; HttpOnly; SameSite=Lax" + (request.tls ? "; Secure" : "");
        } else if (!user) {
            return htmlReply(403, MessageHtml(QStringLiteral("This link has expired"),
                                              QStringLiteral("Open the report from the program again, or log in.")));
        }
    }
    // Without a user, or once the account is gone, the visitor is sent to log in, with the
    // reference kept.
    if (!user || !m_store.account(*user))
        return seeOther(QStringLiteral("/reporting/login.aspx") + refQueryOf(reference));

    Reply reply;
    if (listPage) {
        reply = htmlReply(200, JobListHtml(*user, m_store.recentJobs(*user, 200)));
    } else {
        // All of the user's jobs with this reference are reported together as one mailing.
        const QList<qint64> jobs = m_store.jobsOf(*user, reference);
        if (jobs.isEmpty()) {
            reply = htmlReply(404, MessageHtml(QStringLiteral("No such mailing"),
                                               QStringLiteral("No mailing of this account has the reference \"%1\".").arg(reference)));
        } else {
            ReportData data;
            data.user = *user;
            data.reference = reference;
            for (qint64 id : jobs)
                if (const auto job = m_store.job(id)) {
                    data.total += job->recipientCount;
                    if (data.title.isEmpty() && !job->name.trimmed().isEmpty())
                        data.title = job->name.trimmed();
                }
            if (data.title.isEmpty())
                data.title = reference;
            data.summary = m_store.summary(jobs);
            for (const LinkClicks &l : m_store.clicksPerLink(jobs)) {
                const QStringList links = linksOf(l.jobId);
                const QString target = RedirectTarget(links, l.link);
                // A link whose target cannot be found is labelled by its number counted from 1:
                // link index 0 shows as "(link 1)".
                data.links.append({target.isEmpty() ? QStringLiteral("(link %1)").arg(l.link + 1) : target, l.clicks, l.recipients});
            }
            if (page == QLatin1String("deliverysummary.aspx")) {
                data.perHour = m_store.deliveriesPerHour(jobs);
                data.failures = m_store.failures(jobs, 500);
                reply = htmlReply(200, DeliverySummaryHtml(data));
            } else {
                data.engaged = m_store.engagedRecipients(jobs, 500);
                reply = htmlReply(200, ClickViewSummaryHtml(data));
            }
        }
    }
    // The session cookie goes with whatever page was built, a 404 included.
    if (!newCookie.isEmpty())
        reply.headers.emplaceBack("Set-Cookie", newCookie);
    return reply;
}

HttpEndpoint::Reply HttpEndpoint::loginPage(int status, const QByteArray &cookieHeader, bool tls, const QString &user,
                                            const QString &reference, const QString &problem)
{
    // Without report access there is no form token, and the form carries an empty one.
    if (!m_access)
        return htmlReply(status, LoginHtml(user, reference, problem, QString()));
    // The form token is tied to the form cookie. A new cookie is sent only when one was issued,
    // with SameSite=Strict and Max-Age taken as formLifetime's count.
    const ReportAccess::FormToken form = m_access->issueFormToken(cookieHeader);
    Reply reply = htmlReply(status, LoginHtml(user, reference, problem, form.token));
    if (form.newCookie)
        reply.headers.emplaceBack("Set-Cookie", QByteArray(ReportAccess::kFormCookieName) + '=' + form.cookieValue
                                                    + "; Path=/reporting; Max-Age=" + QByteArray::number(m_access->formLifetime().count())
                                                    + "; HttpOnly; SameSite=Strict" + (tls ? "; Secure" : ""));
    return reply;
}

void HttpEndpoint::login(const Request &request, const std::function<void(const Reply &)> &done)
{
    if (!request.contentType.toLower().startsWith("application/x-www-form-urlencoded")) {
        done({415, "text/plain; charset=utf-8", "Send the form as application/x-www-form-urlencoded.\n", {}});
        return;
    }
    QByteArray spaced = request.body;
    spaced.replace('+', ' ');
    const QUrlQuery form(QString::fromUtf8(spaced));
    const QString user = formValue(form, "u").trimmed();
    // Trimmed here; the reset form refuses passwords with blanks at either end, so the two agree.
    const QString password = formValue(form, "p").trimmed();
    const QString reference = formValue(form, "j").trimmed();
    if (!m_access) {
        done(htmlReply(403, MessageHtml(QStringLiteral("Reports are not offered here"), QStringLiteral("This service shows no reports."))));
        return;
    }
    // Only a form this service handed out is taken; the password is not even looked at.
    if (!m_access->checkFormToken(formValue(form, "f").trimmed(), request.cookie)) {
        done(loginPage(403, request.cookie, request.tls, user, reference,
                       QStringLiteral("The login form has expired or did not come from this site; please log in again.")));
        return;
    }
    // Wrong passwords cost the address that sent them a growing wait, and the account
    // a small hold on each check; the owner is never locked out.
    const LoginThrottle::Admission admission = m_throttle.admit(request.peer, user);
    if (admission.refused) {
        // The wait is rounded up to whole seconds, at least 1: a 1500 ms wait shows as 2 seconds.
        const qint64 seconds = std::max<qint64>(1, (admission.wait.count() + 999) / 1000);
        done(loginPage(429, request.cookie, request.tls, user, reference,
                       QStringLiteral("Too many failed logins from your address; please try again in %1 seconds.").arg(seconds)));
        return;
    }
    // Each check holds a hash's memory for a while: a crowd of logins waits its turn
    // only up to a point.
    constexpr int kMaxPendingLogins = 16;
    if (m_pendingLogins >= kMaxPendingLogins) {
        done(loginPage(429, request.cookie, request.tls, user, reference,
                       QStringLiteral("The service is busy; please try again in a moment.")));
        return;
    }
    // The count covers the throttle's delay too, so logins waiting out a delay take up some of the
    // 16 places.
    ++m_pendingLogins;
    // The stored hash is read now, on this thread; the pool thread only compares.
    const QString hash = m_store.passwordHash(user);
    const QPointer<HttpEndpoint> self(this);
    const auto check = [this, self, user, password, hash, reference, peer = request.peer, tls = request.tls,
                        cookie = request.cookie, done] {
        // The delayed check may run after the endpoint is gone, and then does nothing.
        if (!self)
            return;
        m_hashing.start([this, self, user, password, hash, reference, peer, tls, cookie, done] {
            const bool match = ServiceStore::verifyPassword(hash, password);
            // The result comes back to the endpoint's thread, where the counter, the throttle, the
            // store and the sessions are used.
            QMetaObject::invokeMethod(this, [this, user, match, reference, peer, tls, cookie, done] {
                --m_pendingLogins;
                // The account is looked up only after a match; a failed match and a missing
                // account fail the same way.
                const auto account = match ? m_store.account(user) : std::nullopt;
                if (!account || !m_access) {
                    m_throttle.failed(peer, user);
                    done(loginPage(403, cookie, tls, user, reference, QStringLiteral("The user name or the password is wrong.")));
                    return;
                }
                m_throttle.succeeded(peer, user);
                const QByteArray cookie = QByteArray(ReportAccess::kCookieName) + '='
                    + m_access->startSession(account->user).toLatin1() + "; Path=/reporting; HttpOnly; SameSite=Lax"
                    + (tls ? "; Secure" : "");
                // Without a reference the user lands on the job list; otherwise on that mailing's
                // delivery summary.
                done(seeOther(reference.isEmpty() ? QStringLiteral("/reporting/Jobs.aspx")
                                                  : QStringLiteral("/reporting/DeliverySummary.aspx") + refQueryOf(reference),
                              cookie));
            }, Qt::QueuedConnection);
        });
    };
    // The throttle's wait delays the check itself rather than refusing it.
    if (admission.wait.count() > 0)
        QTimer::singleShot(admission.wait, this, check);
    else
        check();
}
