#pragma once

#include "delivery/ServerLookup.h"
#include "delivery/SVXMLCommand.h"
#include "delivery/ServiceSocket.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QUrl>

#include <utility>

// A socket the test drives: it records what the client connects to and writes, and the
// test accepts connections, pushes the server's bytes in and raises errors.
// What a service answers on the wire: "<SVRSP>", the response's fields split by "?",
// "<FinishedXML>".
inline QByteArray WireAnswer(SVXMLResponse &response)
{
    QStringList fields;
    for (QString *field : response.WireFields())
        fields.append(*field);
    return "<SVRSP>" + fields.join(QLatin1Char('?')).toLatin1() + "<FinishedXML>";
}

class FakeServiceSocket : public ServiceSocket
{
    Q_OBJECT
public:
    struct Endpoint {
        QString host;
        quint16 port;
        bool tls;
    };

    void connectToHost(const QString &host, quint16 port, bool tls) override
    {
        endpoints.append({host, port, tls});
        m_open = false;
    }
    qint64 write(const QByteArray &data) override
    {
        if (!m_open)
            return -1;
        pieces.append(data);
        return data.size();
    }
    QByteArray readAll() override { return std::exchange(m_incoming, QByteArray()); }
    void close() override
    {
        m_open = false;
        m_incoming.clear();
    }
    bool isConnected() const override { return m_open; }

    void accept()
    {
        m_open = true;
        Q_EMIT connected();
    }
    void feed(const QByteArray &bytes)
    {
        m_incoming += bytes;
        Q_EMIT readyRead();
    }
    void fail(int number, const QString &text)
    {
        m_open = false;
        Q_EMIT errorOccurred(number, text);
    }
    void closeFromPeer()
    {
        m_open = false;
        Q_EMIT disconnected();
    }
    QByteArray takeWritten()
    {
        QByteArray all;
        for (const QByteArray &piece : std::exchange(pieces, {}))
            all += piece;
        return all;
    }
    QString lastEndpoint() const
    {
        return endpoints.isEmpty() ? QString() : endpoints.last().host + QLatin1Char(':') + QString::number(endpoints.last().port);
    }

    QList<Endpoint> endpoints;
    QList<QByteArray> pieces;

private:
    QByteArray m_incoming;
    bool m_open = false;
};

// The lookup page as the test answers it.
class FakeServerLookup : public ServerLookup
{
    Q_OBJECT
public:
    void fetch(const QUrl &url) override { requests.append(url); }
    void abort() override {}
    void answer(const QString &body) { Q_EMIT fetched(body); }

    QList<QUrl> requests;
};
