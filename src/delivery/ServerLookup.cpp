/*
 * Builds the lookup page's address from a setting and fetches it, one GET at a time, through one
 * QNetworkAccessManager. The body, at most 1024 bytes, is handed to fetched, and a failed request
 * hands it an empty text.
 */
#include "delivery/ServerLookup.h"

#include "core/Settings.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>

namespace {

// The page names one server; anything longer is not an answer worth reading.
constexpr qint64 kMaxLookupBody = 1024;
constexpr int kLookupTransferTimeoutMs = 15000;

} // namespace

QUrl LookupUrlFor(const QString &userName)
{
    QUrl url(GetSetting(kProductName, QStringLiteral("Skyvern"), QStringLiteral("LookupURL"),
                        QStringLiteral("http://127.0.0.1:10231/retrieveipfor.aspx")));
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("sv"), QString::fromLatin1(QUrl::toPercentEncoding(userName)));
    url.setQuery(query);
    return url;
}

HttpServerLookup::HttpServerLookup(QObject *parent) : ServerLookup(parent), m_network(new QNetworkAccessManager(this))
{
}

void HttpServerLookup::fetch(const QUrl &url)
{
    // A new fetch drops the request still under way, which then answers nothing.
    abort();
    QNetworkRequest request(url);
    // A transfer that moves no data for 15 seconds fails, so it answers with an empty body.
    request.setTransferTimeout(kLookupTransferTimeoutMs);
    m_reply = m_network->get(request);
    QNetworkReply *reply = m_reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        // A reply that is no longer m_reply was aborted or replaced; it is still freed but emits
        // nothing.
        if (reply != m_reply)
            return;
        m_reply = nullptr;
        const QString body = reply->error() == QNetworkReply::NoError
            ? QString::fromUtf8(reply->read(kMaxLookupBody)) : QString();
        Q_EMIT fetched(body);
    });
}

void HttpServerLookup::abort()
{
    if (!m_reply)
        return;
    QNetworkReply *reply = m_reply;
    // m_reply is cleared before the abort, so the finished handler that the abort may raise sees a
    // stale reply and stays silent.
    m_reply = nullptr;
    reply->abort();
}
