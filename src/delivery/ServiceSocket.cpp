/*
 * Runs the service connection over one QSslSocket and turns its signals into ServiceSocket's.
 * m_established is set only once the connection is usable: on connected for a plain connection, on
 * encrypted for TLS. That flag decides whether a peer's close becomes disconnected() or an error.
 * m_closing silences the signals raised while close() aborts the socket. connectToHost closes
 * first, so each connection starts from cleared state.
 */
#include "delivery/ServiceSocket.h"

#include "core/Settings.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>

int SocketErrorNumber(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError: return kSocketConnectionRefused;
    case QAbstractSocket::HostNotFoundError: return kSocketHostNotFound;
    case QAbstractSocket::SocketTimeoutError: return kSocketTimedOut;
    case QAbstractSocket::RemoteHostClosedError: return kSocketConnectionAborted;
    case QAbstractSocket::NetworkError: return kSocketConnectionReset;
    case QAbstractSocket::SocketAccessError: return 10013;
    case QAbstractSocket::SocketResourceError: return 10055;
    case QAbstractSocket::AddressInUseError: return 10048;
    case QAbstractSocket::SocketAddressNotAvailableError: return 10049;
    case QAbstractSocket::UnsupportedSocketOperationError: return 10045;
    // A Qt error without a case here, such as a TLS or proxy error, lands above 40000, clear of
    // the mapped numbers.
    default: return 40000 + int(error);
    }
}

bool IsUnreachableServerError(int number)
{
    return number == kSocketConnectionAborted || number == kSocketConnectionReset || number == kSocketTimedOut
        || number == kSocketConnectionRefused || number == kSocketHostNotFound;
}

TcpServiceSocket::TcpServiceSocket(QObject *parent) : ServiceSocket(parent), m_socket(new QSslSocket(this))
{
    connect(m_socket, &QSslSocket::connected, this, [this] {
        // With TLS the TCP connection alone is not usable yet, so connected() waits for encrypted.
        if (!m_tls) {
            m_established = true;
            Q_EMIT connected();
        }
    });
    connect(m_socket, &QSslSocket::encrypted, this, [this] {
        m_established = true;
        Q_EMIT connected();
    });
    connect(m_socket, &QSslSocket::readyRead, this, &ServiceSocket::readyRead);
    connect(m_socket, &QSslSocket::disconnected, this, [this] {
        const bool wasEstablished = m_established;
        m_established = false;
        // Only a usable connection that the peer ended counts as disconnected; the flag is cleared
        // before the signal, so isConnected is already false in its handlers.
        if (!m_closing && wasEstablished)
            Q_EMIT disconnected();
    });
    connect(m_socket, &QSslSocket::errorOccurred, this, &TcpServiceSocket::onError);
}

void TcpServiceSocket::onError(QAbstractSocket::SocketError error)
{
    if (m_closing)
        return;
    // A peer that ends an established connection is a close, reported by disconnected();
    // before that point (a dropped TLS handshake) the connection was aborted.
    if (error == QAbstractSocket::RemoteHostClosedError && m_established)
        return;
    Q_EMIT errorOccurred(SocketErrorNumber(error), m_socket->errorString());
}

void TcpServiceSocket::connectToHost(const QString &host, quint16 port, bool tls)
{
    close();
    m_tls = tls;
    if (!tls) {
        m_socket->connectToHost(host, port);
        return;
    }
    // Servers with a private certificate are trusted through the file the user names.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    const QString extra = GetSetting(kProductName, QStringLiteral("Skyvern"), QStringLiteral("TrustedCertificates"));
    if (!extra.isEmpty())
        config.addCaCertificates(QSslCertificate::fromPath(extra));
    m_socket->setSslConfiguration(config);
    m_socket->connectToHostEncrypted(host, port);
}

qint64 TcpServiceSocket::write(const QByteArray &data)
{
    // With TLS, writes are refused until the handshake has finished, because m_established is set
    // only then.
    if (!isConnected())
        return -1;
    return m_socket->write(data);
}

QByteArray TcpServiceSocket::readAll()
{
    return m_socket->readAll();
}

void TcpServiceSocket::close()
{
    // abort can emit disconnected or errorOccurred at once; with m_closing set around it, both
    // handlers return silently.
    m_closing = true;
    m_socket->abort();
    m_closing = false;
    m_established = false;
}

bool TcpServiceSocket::isConnected() const
{
    return m_established && m_socket->state() == QAbstractSocket::ConnectedState;
}
