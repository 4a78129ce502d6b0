#pragma once

#include "PasswordReset.h"
#include "ServiceStore.h"

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QThreadPool>

#include <functional>

// The small web side of the service: the lookup page that tells the program which
// instance serves an account (/retrieveipfor.aspx?sv=USER), and the target of sign-up
// forms (POST /subscribe/USER), whose submissions "RetrieveSubscribers" hands out, and
// the page where the code of a password reset is used (/resetpassword).
class HttpEndpoint : public QObject
{
    Q_OBJECT
public:
    // ownServer is the host:port of this instance's protocol listener.
    HttpEndpoint(ServiceStore &store, const QString &ownServer, QObject *parent = nullptr);
    ~HttpEndpoint() override;
    // The codes the reset page takes; none: the page refuses every code.
    void setPasswordResets(PasswordResets *resets) { m_resets = resets; }
    bool listen(const QHostAddress &address, quint16 port, QString *error);
    quint16 port() const { return m_server.serverPort(); }

    struct Reply
    {
        int status = 200;
        QByteArray contentType = "text/plain; charset=utf-8";
        QByteArray body;
    };
    // One parsed request to its reply (kept apart from the socket for the tests).
    Reply respond(const QByteArray &method, const QByteArray &target, const QByteArray &contentType,
                  const QByteArray &body, const QString &peer);
    // As respond(), but a new password is hashed off this thread: done is called later,
    // on this object's thread, for that request.
    void respondLater(const QByteArray &method, const QByteArray &target, const QByteArray &contentType,
                      const QByteArray &body, const QString &peer, const std::function<void(const Reply &)> &done);

private:
    ServiceStore &m_store;
    QString m_ownServer;
    QTcpServer m_server;
    PasswordResets *m_resets = nullptr;
    QThreadPool m_hashing;
};
