#include "ProtocolServer.h"

#include <QDir>
#include <QPointer>
#include <QSslServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

ProtocolServer::ProtocolServer(CommandHandler &handler, const Options &options, QObject *parent)
    : QObject(parent), m_handler(handler), m_options(options), m_memory(options.memoryBudgetBytes),
      m_spool(options.spoolBudgetBytes)
{
    if (m_options.spoolFolder.isEmpty())
        m_options.spoolFolder = QDir::tempPath();
    m_handler.setMemoryBudget(&m_memory);
}

namespace {

// Each byte of a request is held again, as two, by the fields it is parsed into.
constexpr qint64 kHeldPerRequestByte = 3;
// How much of an answer may wait in the socket before the next piece is made.
constexpr qint64 kAnswerHighWater = 1024 * 1024;
// How much a connection reads ahead of its request's framing; beyond it the client is
// held back by TCP itself.
constexpr qint64 kSocketReadAhead = 1024 * 1024;

// Writes a response whose report is made piece by piece, as the client takes it.
class StreamedAnswer : public QObject
{
public:
    StreamedAnswer(QTcpSocket *socket, const ServiceResponse &response)
        : QObject(socket), m_socket(socket), m_response(response)
    {
        m_next.setSingleShot(true);
        connect(&m_next, &QTimer::timeout, this, &StreamedAnswer::pump);
        connect(socket, &QTcpSocket::bytesWritten, this, [this] {
            if (!m_next.isActive())
                m_next.start(0);
        });
    }

    void start()
    {
        m_socket->write(WriteResponseHead(m_response));
        pump();
    }

private:
    void pump()
    {
        if (m_done || m_socket->bytesToWrite() >= kAnswerHighWater)
            return;   // bytesWritten brings us back
        // One piece a turn: the listener answers others between pieces.
        QString text;
        switch (m_response.reportStream->next(text)) {
        case ReportStream::Step::Piece:
            m_socket->write(WriteResponseField(text));
            m_next.start(0);
            return;
        case ReportStream::Step::Later:
            m_next.start(20);
            return;
        case ReportStream::Step::Done:
            m_done = true;
            m_socket->write(WriteResponseTail(m_response));
            m_response.reportStream.reset();
            m_socket->disconnectFromHost();
            return;
        }
    }

    QTcpSocket *m_socket;
    ServiceResponse m_response;
    QTimer m_next;
    bool m_done = false;
};

} // namespace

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
    socket->setReadBufferSize(kSocketReadAhead);

    auto framer = std::make_shared<RequestFramer>(m_options.maxRequestBytes);
    framer->spoolRecipientList(m_options.spoolFolder, m_options.spoolAfterBytes);
    // What this request holds of the shared budgets until it is answered.
    auto memory = std::make_shared<BudgetShare>(&m_memory);
    auto spool = std::make_shared<BudgetShare>(&m_spool);
    auto *idle = new QTimer(socket);
    idle->setSingleShot(true);
    idle->start(m_options.idleTimeoutMs);
    auto *grace = new QTimer(socket);
    grace->setSingleShot(true);
    // Set once the request is complete or refused: later bytes are ignored, and the idle
    // timer no longer runs, since the client is now waiting for us.
    auto taken = std::make_shared<bool>(false);
    const QPointer<QTcpSocket> alive(socket);

    auto answer = [alive, taken, idle, grace, memory, spool](const ServiceResponse &response) {
        memory->release();
        spool->release();
        // The client may have gone while its command was being worked on.
        if (!alive)
            return;
        *taken = true;
        idle->stop();
        grace->stop();
        if (response.reportStream) {
            (new StreamedAnswer(alive, response))->start();
            return;
        }
        alive->write(WriteResponse(response));
        // Out now: the work the answer set off (storing a large job's recipients) would
        // otherwise hold it back.
        alive->flush();
        alive->disconnectFromHost();
    };
    connect(socket, &QObject::destroyed, this, [memory, spool] {
        memory->release();
        spool->release();
    });
    connect(idle, &QTimer::timeout, socket, [socket, taken] {
        // Nothing useful arrived in time: the connection is simply dropped.
        *taken = true;
        socket->abort();
        socket->deleteLater();
    });
    connect(grace, &QTimer::timeout, socket, [framer, answer] {
        answer(CommandHandler::refusal(framer->commandName(), QStringLiteral("The request has fewer than 14 fields.")));
    });
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, framer, answer, taken, idle, grace, memory, spool] {
        const QByteArray piece = socket->readAll();
        if (*taken)
            return;
        idle->start(m_options.idleTimeoutMs);
        grace->stop();
        const RequestFramer::State state = framer->append(piece);
        if (state == RequestFramer::State::Incomplete || state == RequestFramer::State::Complete) {
            const qint64 inMemory = framer->buffer().size();
            const qint64 spooled = framer->totalBytes() - inMemory;
            // A request that would take more than is left waits for nobody: it is refused.
            if (!memory->resize(inMemory * kHeldPerRequestByte) || !spool->resize(spooled)) {
                answer(CommandHandler::refusal(framer->commandName(), BudgetExceededText()));
                *framer = RequestFramer(0);
                return;
            }
        }
        switch (state) {
        case RequestFramer::State::Incomplete:
            if (framer->endsLikeShortRequest())
                grace->start(std::min(m_options.shortRequestGraceMs, m_options.idleTimeoutMs / 2));
            return;
        case RequestFramer::State::TooLarge:
            answer(CommandHandler::refusal(framer->commandName(),
                                           QStringLiteral("The request is larger than the %1 bytes this service accepts.")
                                               .arg(m_options.maxRequestBytes)));
            *framer = RequestFramer(0);
            return;
        case RequestFramer::State::Malformed:
            answer(CommandHandler::refusal(framer->commandName(), QStringLiteral("The request is malformed.")));
            return;
        case RequestFramer::State::SpoolFailed:
            answer(CommandHandler::refusal(framer->commandName(),
                                           QStringLiteral("The service cannot store the request now; please try again later.")));
            *framer = RequestFramer(0);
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
        command.recipientListFile = framer->spooledRecipientList();
        // A job can be hundreds of megabytes: its raw bytes are not kept while it is worked on.
        *framer = RequestFramer(m_options.maxRequestBytes);
        *taken = true;
        idle->stop();
        // The socket goes once the client hangs up: a password check it waits for is then dropped.
        m_handler.handle(command, answer, {socket->peerAddress().toString(), socket, true});
    });
}
