#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

// One GET of the service's lookup page, which names the server an account is served
// by. Answered asynchronously by fetched(); a failed request answers with an empty body.
class ServerLookup : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void fetch(const QUrl &url) = 0;
    // Drops a request still under way; it answers nothing.
    virtual void abort() = 0;

Q_SIGNALS:
    void fetched(const QString &body);
};

// The lookup page for an account: the setting "Skyvern"/"LookupURL" with the query
// "sv" = user name.
QUrl LookupUrlFor(const QString &userName);

class HttpServerLookup : public ServerLookup
{
    Q_OBJECT
public:
    explicit HttpServerLookup(QObject *parent = nullptr);

    void fetch(const QUrl &url) override;
    void abort() override;

private:
    QNetworkAccessManager *m_network;
    QNetworkReply *m_reply = nullptr;
};
