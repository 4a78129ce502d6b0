#pragma once

#include "LoginThrottle.h"
#include "PasswordReset.h"
#include "ReportAccess.h"
#include "ServiceStore.h"

#include <QHash>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QObject>
#include <QTcpServer>
#include <QThreadPool>

#include <functional>

// The small web side of the service: the lookup page that tells the program which
// instance serves an account (/retrieveipfor.aspx?sv=USER), and the target of sign-up
// forms (POST /subscribe/USER), whose submissions "RetrieveSubscribers" hands out, and
// the page where the code of a password reset is used (/resetpassword).
// It also serves the tracking of opens (/tu/t.aspx, a 1x1 image) and clicks (/tu/tr.aspx,
// a redirect to a link of the job's message), and the report pages under /reporting/
// (see ReportAccess for who may see them). With a certificate it listens on a second,
// TLS port too.
class HttpEndpoint : public QObject
{
    Q_OBJECT
public:
    // ownServer is the host:port of this instance's protocol listener.
    HttpEndpoint(ServiceStore &store, const QString &ownServer, QObject *parent = nullptr);
    ~HttpEndpoint() override;
    // The codes the reset page takes; none: the page refuses every code.
    void setPasswordResets(PasswordResets *resets) { m_resets = resets; }
    // Who may see the report pages; none: the pages refuse everyone.
    void setReportAccess(ReportAccess *access) { m_access = access; }
    // The address the report pages are reached at, as RetrieveLogSite.aspx tells it.
    void setReportingSite(const QString &baseUrl) { m_reportingSite = baseUrl; }
    bool listen(const QHostAddress &address, quint16 port, QString *error);
    bool listenTls(const QHostAddress &address, quint16 port, const QSslConfiguration &tls, QString *error);
    quint16 port() const { return m_server.serverPort(); }
    quint16 tlsPort() const { return m_tls ? m_tls->serverPort() : 0; }

    struct Reply
    {
        Reply() = default;
        Reply(int status_, QByteArray contentType_, QByteArray body_, QList<std::pair<QByteArray, QByteArray>> headers_ = {})
            : status(status_), contentType(std::move(contentType_)), body(std::move(body_)), headers(std::move(headers_)) {}
        int status = 200;
        QByteArray contentType = "text/plain; charset=utf-8";
        QByteArray body;
        QList<std::pair<QByteArray, QByteArray>> headers;   // further header lines
    };
    struct Request
    {
        QByteArray method, target, contentType, body;
        QByteArray cookie;   // the Cookie header
        QString peer;
        bool tls = false;
    };
    // One parsed request to its reply (kept apart from the socket for the tests).
    Reply respond(const Request &request);
    Reply respond(const QByteArray &method, const QByteArray &target, const QByteArray &contentType,
                  const QByteArray &body, const QString &peer)
    {
        return respond(Request{method, target, contentType, body, {}, peer, false});
    }
    // As respond(), but a password is hashed or checked off this thread: done is called
    // later, on this object's thread, for that request.
    void respondLater(const Request &request, const std::function<void(const Reply &)> &done);
    void respondLater(const QByteArray &method, const QByteArray &target, const QByteArray &contentType,
                      const QByteArray &body, const QString &peer, const std::function<void(const Reply &)> &done)
    {
        respondLater(Request{method, target, contentType, body, {}, peer, false}, done);
    }

private:
    void accept(QTcpServer *server, bool tls);
    Reply track(const Request &request, bool click);
    Reply unsubscribe(const Request &request, const QString &trackingId);
    Reply reportPage(const Request &request, const QString &page);
    // The login form with a fresh form token (and its cookie when the browser has none).
    Reply loginPage(int status, const QByteArray &cookieHeader, bool tls, const QString &user, const QString &reference,
                    const QString &problem);
    void login(const Request &request, const std::function<void(const Reply &)> &done);
    // The click targets of a job's message, numbered as its links were rewritten.
    QStringList linksOf(qint64 jobId);

    ServiceStore &m_store;
    QString m_ownServer;
    QTcpServer m_server;
    QTcpServer *m_tls = nullptr;
    PasswordResets *m_resets = nullptr;
    ReportAccess *m_access = nullptr;
    QString m_reportingSite;
    LoginThrottle m_throttle;
    QHash<qint64, QStringList> m_links;
    int m_pendingLogins = 0;
    QThreadPool m_hashing;
};
