#pragma once

#include "ByteBudget.h"
#include "CommandHandler.h"

#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <QTcpServer>

class QTcpSocket;

// Accepts protocol connections: one request, one response, then the connection closes.
class ProtocolServer : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        qint64 maxRequestBytes = 256LL * 1024 * 1024;
        int idleTimeoutMs = 120000;
        // A request that looks finished but lacks fields gets its refusal after this
        // much quiet, in case the rest is still on its way.
        int shortRequestGraceMs = 1000;
        // What all unfinished requests may hold in memory together. A recipient list
        // larger than spoolAfterBytes goes to a file in spoolFolder (the system's
        // temporary folder when empty), and all such files together may hold
        // spoolBudgetBytes. A request that would go beyond either is refused with the
        // reason; its client may try again later.
        qint64 memoryBudgetBytes = 96LL * 1024 * 1024;
        qint64 spoolAfterBytes = 1024 * 1024;
        QString spoolFolder;
        qint64 spoolBudgetBytes = 2048LL * 1024 * 1024;
    };

    ProtocolServer(CommandHandler &handler, const Options &options, QObject *parent = nullptr);

    bool listen(const QHostAddress &address, quint16 port, QString *error);
    // The same protocol over TLS, on a second port.
    bool listenTls(const QHostAddress &address, quint16 port, const QSslConfiguration &tls, QString *error);
    quint16 port() const;
    quint16 tlsPort() const;
    int openConnections() const { return m_open; }
    ByteBudget &memoryBudget() { return m_memory; }

private:
    void accept(QTcpServer *server);
    void serve(QTcpSocket *socket);

    CommandHandler &m_handler;
    Options m_options;
    QTcpServer *m_plain = nullptr;
    QTcpServer *m_tls = nullptr;
    int m_open = 0;
    ByteBudget m_memory;
    ByteBudget m_spool;
};
