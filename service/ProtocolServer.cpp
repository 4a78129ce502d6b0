#include "ProtocolServer.h"

#include <QPointer>
#include <QSslServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

ProtocolServer::ProtocolServer(CommandHandler &handler, const Options &options, QObject *parent)
    : QObject(parent), m_handler(handler), m_options(options)
{
}

bool ProtocolServer::listen(const QHostAddress &address, quint16 port, QString *error)
{
    m_plain = new QTcpServer(this);
    if (!m_plain->listen(address, port)) {
        if (error)
            *error = m_plain->errorString();
        return false;
    }
    connect(m_plain, &QTcpServer::pendingConnectionAvailable, this, [this] { accept(m_plain); });
    return true;
}

bool ProtocolServer::listenTls(const QHostAddress &address, quint16 port, const QSslConfiguration &tls, QString *error)
{
    auto *server = new QSslServer(this);
    server->setSslConfiguration(tls);
    // A client that connects and never finishes the handshake is as idle as one that
    // never sends its request.
    server->setHandshakeTimeout(m_options.idleTimeoutMs);
    m_tls = server;
    if (!server->listen(address, port)) {
        if (error)
            *error = server->errorString();
        return false;
    }
    connect(server, &QTcpServer::pendingConnectionAvailable, this, [this] { accept(m_tls); });
    return true;
}

quint16 ProtocolServer::port() const
{
    return m_plain ? m_plain->serverPort() : 0;
}

quint16 ProtocolServer::tlsPort() const
{
    return m_tls ? m_tls->serverPort() : 0;
}

void ProtocolServer::accept(QTcpServer *server)
{
    while (QTcpSocket *socket = server->nextPendingConnection())
        serve(socket);
}

void ProtocolServer::serve(QTcpSocket *socket)
{
    ++m_open;
    connect(socket, &QObject::destroyed, this, [this] { --m_open; });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);

    auto framer = std::make_shared<RequestFramer>(m_options.maxRequestBytes);
    auto *idle = new QTimer(socket);
    idle->setSingleShot(true);
    idle->start(m_options.idleTimeoutMs);
    auto *grace = new QTimer(socket);
    grace->setSingleShot(true);
    // Set once the request is complete or refused: later bytes are ignored, and the idle
    // timer no longer runs, since the client is now waiting for us.
    auto taken = std::make_shared<bool>(false);
    const QPointer<QTcpSocket> alive(socket);

    auto answer = [alive, taken, idle, grace](const ServiceResponse &response) {
        // The client may have gone while its command was being worked on.
        if (!alive)
            return;
        *taken = true;
        idle->stop();
        grace->stop();
        alive->write(WriteResponse(response));
        // Out now: the work the answer set off (storing a large job's recipients) would
        // otherwise hold it back.
        alive->flush();
        alive->disconnectFromHost();
    };
    connect(idle, &QTimer::timeout, socket, [socket, taken] {
        // Nothing useful arrived in time: the connection is simply dropped.
        *taken = true;
        socket->abort();
        socket->deleteLater();
    });
    connect(grace, &QTimer::timeout, socket, [framer, answer] {
        answer(CommandHandler::refusal(framer->commandName(), QStringLiteral("The request has fewer than 14 fields.")));
    });
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, framer, answer, taken, idle, grace] {
        const QByteArray piece = socket->readAll();
        if (*taken)
            return;
        idle->start(m_options.idleTimeoutMs);
        grace->stop();
        switch (framer->append(piece)) {
        case RequestFramer::State::Incomplete:
            if (framer->endsLikeShortRequest())
                grace->start(std::min(m_options.shortRequestGraceMs, m_options.idleTimeoutMs / 2));
            return;
        case RequestFramer::State::TooLarge:
            answer(CommandHandler::refusal(framer->commandName(),
                                           QStringLiteral("The request is larger than the %1 bytes this service accepts.")
                                               .arg(m_options.maxRequestBytes)));
            return;
        case RequestFramer::State::Malformed:
            answer(CommandHandler::refusal(framer->commandName(), QStringLiteral("The request is malformed.")));
            return;
        case RequestFramer::State::Complete:
            break;
        }
        ServiceCommand command;
        QString error;
        if (!ParseRequest(framer->buffer(), command, &error)) {
            answer(CommandHandler::refusal(framer->commandName(), error));
            return;
        }
        // A job can be hundreds of megabytes: its raw bytes are not kept while it is worked on.
        *framer = RequestFramer(m_options.maxRequestBytes);
        *taken = true;
        idle->stop();
        // The socket goes once the client hangs up: a password check it waits for is then dropped.
        m_handler.handle(command, answer, {socket->peerAddress().toString(), socket, true});
    });
}
