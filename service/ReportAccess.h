#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>

#include <chrono>
#include <optional>

// Who may see the report pages. Two ways in, neither with a password in a URL:
// - a login on /reporting/login.aspx gives a session cookie;
// - the program asks for a report link with the "IssueReportLink" command and gets a
//   URL whose "t" parameter is a token signed by the service: it names the account and
//   the job and expires after a few minutes. Opening it starts a session too.
// The signing key lives in the data folder, so links stay good across a restart.
// Used on one thread only.
class ReportAccess
{
public:
    ReportAccess();
    // Reads the key from the file, making it first when there is none; false with a reason.
    bool loadKey(const QString &path, QString *error);
    void setKey(const QByteArray &key) { m_key = key; }

    std::chrono::seconds tokenLifetime() const { return m_tokenLifetime; }

    QString issueToken(const QString &user, const QString &reference);
    struct Grant
    {
        QString user, reference;
    };
    // The account and job a token names, while it is valid.
    std::optional<Grant> checkToken(const QString &token) const;

    // The login form carries a token signed with the service's key and naming a random
    // value that the browser also holds in a cookie (kFormCookieName). A form posted from
    // another site brings the cookie but cannot know the token, so nobody can be logged
    // in, or have passwords tried, from a page that is not ours. The token is short-lived.
    struct FormToken
    {
        QString token;
        QByteArray cookieValue;   // set as kFormCookieName when newCookie
        bool newCookie = false;
    };
    // A token for a login form; the value of a form cookie the browser sent is kept.
    FormToken issueFormToken(const QByteArray &cookieHeader) const;
    bool checkFormToken(const QString &token, const QByteArray &cookieHeader) const;
    std::chrono::seconds formLifetime() const { return m_formLifetime; }

    // A new session for the account: the cookie's value.
    QString startSession(const QString &user);
    // The account of a live session, from the request's Cookie header.
    std::optional<QString> sessionUser(const QByteArray &cookieHeader);
    void endSession(const QByteArray &cookieHeader);

    static constexpr const char *kCookieName = "skyvernd_report";
    static constexpr const char *kFormCookieName = "skyvernd_form";

private:
    static QDateTime now() { return QDateTime::currentDateTimeUtc(); }
    QByteArray mac(const QByteArray &payload) const;
    QString sessionOf(const QByteArray &cookieHeader) const;
    static QByteArray cookieValue(const QByteArray &cookieHeader, const char *name);

    QByteArray m_key;
    std::chrono::seconds m_tokenLifetime{600};
    std::chrono::seconds m_sessionLifetime{8 * 3600};
    std::chrono::seconds m_formLifetime{3600};
    struct Session
    {
        QString user;
        QDateTime expires;
    };
    QHash<QString, Session> m_sessions;
};
