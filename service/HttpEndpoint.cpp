#include "HttpEndpoint.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <memory>

namespace {

constexpr qsizetype kMaxHeaderBytes = 16 * 1024;
constexpr qsizetype kMaxBodyBytes = 64 * 1024;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    default: return "Error";
    }
}

QByteArray serialize(const HttpEndpoint::Reply &reply)
{
    return "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\nContent-Type: "
        + reply.contentType + "\r\nContent-Length: " + QByteArray::number(reply.body.size())
        + "\r\nConnection: close\r\n\r\n" + reply.body;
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
    m_hashing.setMaxThreadCount(1);
}

HttpEndpoint::~HttpEndpoint()
{
    m_hashing.waitForDone();
}

namespace {

HttpEndpoint::Reply page(int status, const QString &title, const QString &body)
{
    return {status, "text/html; charset=utf-8",
            ("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + title.toHtmlEscaped()
             + "</title></head><body><h1>" + title.toHtmlEscaped() + "</h1>" + body + "</body></html>\n")
                .toUtf8()};
}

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

void HttpEndpoint::respondLater(const QByteArray &method, const QByteArray &target, const QByteArray &contentType,
                                const QByteArray &body, const QString &peer, const std::function<void(const Reply &)> &done)
{
    const QString path = QUrl(QString::fromUtf8(target)).path();
    if (path != QLatin1String("/resetpassword") || method != "POST") {
        done(respond(method, target, contentType, body, peer));
        return;
    }
    if (!contentType.toLower().startsWith("application/x-www-form-urlencoded")) {
        done({415, "text/plain; charset=utf-8", "Send the form as application/x-www-form-urlencoded.\n"});
        return;
    }
    QByteArray spaced = body;
    spaced.replace('+', ' ');
    const QUrlQuery form(QString::fromUtf8(spaced));
    const QString user = form.queryItemValue(QStringLiteral("u"), QUrl::FullyDecoded).trimmed();
    const QString code = form.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded).trimmed();
    const QString password = form.queryItemValue(QStringLiteral("password"), QUrl::FullyDecoded);
    const QString confirm = form.queryItemValue(QStringLiteral("confirm"), QUrl::FullyDecoded);
    if (!m_resets || !m_resets->valid(user, code)) {
        done(page(403, QStringLiteral("This code is not valid"),
                  QStringLiteral("<p>The code is wrong, used already or expired. Ask the program for a new one.</p>")));
        return;
    }
    if (password != confirm) {
        done(resetForm(user, code, QStringLiteral("The two passwords differ.")));
        return;
    }
    if (password.trimmed().size() < kMinPasswordLength || password.trimmed() != password) {
        done(resetForm(user, code, QStringLiteral("The password needs at least %1 characters, without blanks at either end.")
                                       .arg(kMinPasswordLength)));
        return;
    }
    m_hashing.start([this, user, code, password, done] {
        const QString hash = ServiceStore::hashPassword(password);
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

HttpEndpoint::Reply HttpEndpoint::respond(const QByteArray &method, const QByteArray &target,
                                          const QByteArray &contentType, const QByteArray &body, const QString &peer)
{
    const QUrl url(QString::fromUtf8(target));
    const QString path = url.path();
    if (path.compare(QLatin1String("/retrieveipfor.aspx"), Qt::CaseInsensitive) == 0) {
        if (method != "GET" && method != "HEAD")
            return {405, "text/plain; charset=utf-8", "Only GET is served here.\n"};
        const QString user = QUrlQuery(url).queryItemValue(QStringLiteral("sv"), QUrl::FullyDecoded).trimmed();
        const auto account = user.isEmpty() ? std::nullopt : m_store.account(user);
        // Unknown accounts are told this instance too; the login then fails here.
        const QString server = account && !account->homeServer.isEmpty() ? account->homeServer : m_ownServer;
        return {200, "text/plain; charset=utf-8", server.toUtf8()};
    }
    if (path.startsWith(QLatin1String("/subscribe/"))) {
        if (method != "POST")
            return {405, "text/plain; charset=utf-8", "Sign-up forms are sent with POST.\n"};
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
        subject.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        if (!m_store.addSubscriber(m_store.account(user)->user, peer, subject, formText(items)))
            return {500, "text/plain; charset=utf-8", "The sign-up could not be stored.\n"};
        return {200, "text/html; charset=utf-8",
                "<!DOCTYPE html><html><head><title>Thank you</title></head>"
                "<body><p>Thank you for signing up.</p></body></html>\n"};
    }
    if (path == QLatin1String("/resetpassword")) {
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
    connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QTimer::singleShot(30000, socket, [socket] { socket->abort(); socket->deleteLater(); });
            auto buffer = std::make_shared<QByteArray>();
            auto done = std::make_shared<bool>(false);
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer, done] {
                buffer->append(socket->readAll());
                if (*done)
                    return;
                auto finish = [&](const Reply &reply) {
                    *done = true;
                    socket->write(serialize(reply));
                    socket->disconnectFromHost();
                };
                const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
                if (headerEnd < 0) {
                    if (buffer->size() > kMaxHeaderBytes)
                        finish({400, "text/plain; charset=utf-8", "The request head is too large.\n"});
                    return;
                }
                const QList<QByteArray> lines = buffer->left(headerEnd).split('\n');
                const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
                if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/")) {
                    finish({400, "text/plain; charset=utf-8", "Malformed request.\n"});
                    return;
                }
                qint64 length = 0;
                QByteArray contentType;
                for (qsizetype i = 1; i < lines.size(); ++i) {
                    const QByteArray line = lines[i].trimmed();
                    const qsizetype colon = line.indexOf(':');
                    if (colon <= 0)
                        continue;
                    const QByteArray name = line.left(colon).trimmed().toLower();
                    const QByteArray value = line.mid(colon + 1).trimmed();
                    if (name == "content-length") {
                        bool ok = false;
                        length = value.toLongLong(&ok);
                        if (!ok || length < 0) {
                            finish({400, "text/plain; charset=utf-8", "Bad Content-Length.\n"});
                            return;
                        }
                    } else if (name == "content-type") {
                        contentType = value;
                    } else if (name == "transfer-encoding") {
                        finish({400, "text/plain; charset=utf-8", "Chunked bodies are not accepted.\n"});
                        return;
                    }
                }
                if (length > kMaxBodyBytes) {
                    finish({413, "text/plain; charset=utf-8", "The form is too large.\n"});
                    return;
                }
                if (buffer->size() - (headerEnd + 4) < length)
                    return;
                const QByteArray body = buffer->mid(headerEnd + 4, length);
                *done = true;
                const QPointer<QTcpSocket> alive(socket);
                respondLater(requestLine[0], requestLine[1], contentType, body, socket->peerAddress().toString(),
                             [alive](const Reply &reply) {
                                 if (!alive)
                                     return;
                                 alive->write(serialize(reply));
                                 alive->disconnectFromHost();
                             });
            });
        }
    });
    return true;
}
