#pragma once

// A delivery service the caller scripts, for tests and benchmarks that run the delivery
// engine without a network peer. Needs no test framework.

#include "core/Windows1252.h"
#include "delivery/SVXMLCommand.h"
#include "delivery/ServerLookup.h"
#include "delivery/ServiceSocket.h"

#include <QStringList>
#include <QTimer>

#include <functional>
#include <utility>

// The service's answer: "<SVRSP>", thirteen fields split by "?", "<FinishedXML>".
inline QByteArray EncodeServiceAnswer(const SVXMLResponse &response)
{
    SVXMLResponse r = response;
    QStringList fields;
    for (QString *field : r.WireFields())
        fields.append(*field);
    return "<SVRSP>" + EncodeWindows1252(fields.join(QLatin1Char('?'))) + "<FinishedXML>";
}

inline QByteArray ServiceAnswer(const QString &responseString, const std::function<void(SVXMLResponse &)> &fill = {})
{
    SVXMLResponse r;
    r.ResponseString = responseString;
    if (fill)
        fill(r);
    return EncodeServiceAnswer(r);
}

// Accepts every connection at once and answers each complete request with what the
// script returns for its raw bytes (between "<SVCMD>" and "<FinishedXMLStream>").
class ScriptedServiceSocket : public ServiceSocket
{
public:
    using RawScript = std::function<QByteArray(const QByteArray &body)>;
    using FieldScript = std::function<QByteArray(const QStringList &fields)>;
    explicit ScriptedServiceSocket(RawScript script) : m_script(std::move(script)) {}
    // A script that reads the request's fields, decoded and trimmed, in wire order.
    explicit ScriptedServiceSocket(FieldScript script)
        : m_script([script = std::move(script)](const QByteArray &body) {
              QStringList fields = DecodeWindows1252(body).split(QChar(0x00B0));
              for (QString &f : fields)
                  f = f.trimmed();
              return script(fields);
          })
    {
    }

    void connectToHost(const QString &, quint16, bool) override
    {
        QTimer::singleShot(0, this, [this] {
            m_open = true;
            Q_EMIT connected();
        });
    }
    qint64 write(const QByteArray &data) override
    {
        if (!m_open)
            return -1;
        m_request += data;
        static constexpr qsizetype kStart = 7, kEnd = 19;   // "<SVCMD>", "<FinishedXMLStream>"
        if (m_request.endsWith("<FinishedXMLStream>")) {
            const QByteArray answer = m_script(m_request.mid(kStart, m_request.size() - kStart - kEnd));
            m_request.clear();
            QTimer::singleShot(0, this, [this, answer] {
                m_incoming = answer;
                Q_EMIT readyRead();
            });
        }
        return data.size();
    }
    QByteArray readAll() override { return std::exchange(m_incoming, QByteArray()); }
    void close() override { m_open = false; }
    bool isConnected() const override { return m_open; }

private:
    RawScript m_script;
    QByteArray m_request;
    QByteArray m_incoming;
    bool m_open = false;
};

// A lookup page that never answers: the client uses the account's server.
class NoLookup : public ServerLookup
{
public:
    void fetch(const QUrl &) override {}
    void abort() override {}
};
