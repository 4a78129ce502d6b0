#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QString>

class QSslSocket;

// The connection to the delivery service as the client needs it. Errors carry the
// numbers the client reacts to (the classic Winsock numbers), so the reactions do not
// depend on the socket class underneath and tests can raise them directly.
class ServiceSocket : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts connecting; connected() or errorOccurred() follows. With tls the
    // connection is encrypted from the start and connected() means the handshake is done.
    virtual void connectToHost(const QString &host, quint16 port, bool tls) = 0;
    // Bytes accepted for sending, or -1 when the socket is not connected.
    virtual qint64 write(const QByteArray &data) = 0;
    virtual QByteArray readAll() = 0;
    // Drops the connection at once. Raises no disconnected(): the client closed it.
    virtual void close() = 0;
    virtual bool isConnected() const = 0;

Q_SIGNALS:
    void connected();
    void readyRead();
    // The peer closed the connection.
    void disconnected();
    void errorOccurred(int number, const QString &text);
};

// Winsock numbers the client treats as "could not reach the server".
inline constexpr int kSocketConnectionAborted = 10053;
inline constexpr int kSocketConnectionReset = 10054;
inline constexpr int kSocketTimedOut = 10060;
inline constexpr int kSocketConnectionRefused = 10061;
inline constexpr int kSocketHostNotFound = 11004;

// The Winsock number for a Qt socket error. Errors without a Winsock counterpart
// (TLS, proxy) get 40000 plus Qt's code, which the client reports as an unknown error.
int SocketErrorNumber(QAbstractSocket::SocketError error);
bool IsUnreachableServerError(int number);

// The real connection: QSslSocket, plain or encrypted per connect.
class TcpServiceSocket : public ServiceSocket
{
    Q_OBJECT
public:
    explicit TcpServiceSocket(QObject *parent = nullptr);

    void connectToHost(const QString &host, quint16 port, bool tls) override;
    qint64 write(const QByteArray &data) override;
    QByteArray readAll() override;
    void close() override;
    bool isConnected() const override;

private:
    void onError(QAbstractSocket::SocketError error);

    QSslSocket *m_socket;
    bool m_tls = false;
    bool m_established = false;
    bool m_closing = false;
};
