/*
 * Reads the mail accounts that Thunderbird or Evolution keeps under a home folder, and copies one
 * of them into the program's account settings. Thunderbird accounts come from the default
 * profile's prefs.js, following each listed account to its server, its first identity and an SMTP
 * server. Evolution accounts come from .source key files that refer to each other by the UIDs
 * naming the files. Both readers skip an account without an address and leave a field unset when
 * its value is blank or invalid; TakeOverMailClientAccount then overwrites only the fields that
 * are set.
 */
#include "mailclients/MailClientAccounts.h"

#include "mailclients/DefaultIdentity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

namespace {

// The trimmed text, or nothing when only whitespace is left, so a blank preference leaves its
// field unset.
std::optional<QString> present(const QString &value)
{
    const QString trimmed = value.trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

// Only 1 to 65535 counts as a port; "0", "70000" or "abc" give nothing.
std::optional<int> port(const QString &value)
{
    bool ok = false;
    const int number = value.trimmed().toInt(&ok);
    return ok && number > 0 && number < 65536 ? std::optional<int>(number) : std::nullopt;
}

// Thunderbird's socket types: 0 plain, 2 STARTTLS, 3 TLS from the start.
std::optional<QString> thunderbirdSecurity(const QString &value)
{
    // Any other socket type, or a missing value, leaves the security unset.
    if (value == QLatin1String("0"))
        return kMailSecurityNone;
    if (value == QLatin1String("2"))
        return kMailSecurityStartTls;
    if (value == QLatin1String("3"))
        return kMailSecurityTls;
    return std::nullopt;
}

std::optional<QString> evolutionSecurity(const QString &value)
{
    // Any other method name, the empty one included, gives nothing.
    if (value == QLatin1String("none"))
        return kMailSecurityNone;
    if (value == QLatin1String("starttls-on-standard-port"))
        return kMailSecurityStartTls;
    if (value == QLatin1String("ssl-on-alternate-port"))
        return kMailSecurityTls;
    return std::nullopt;
}

QString firstOfList(const QString &list)
{
    // The first comma-separated entry, trimmed; an empty list gives the empty text.
    return list.section(QLatin1Char(','), 0, 0).trimmed();
}

QList<MailClientAccount> thunderbirdAccounts(const QString &home)
{
    const QString profile = ThunderbirdProfileOfHome(home);
    QFile file(profile + QStringLiteral("/prefs.js"));
    // No profile or no readable prefs.js gives no accounts rather than an error.
    if (profile.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    const QHash<QString, QString> prefs = ReadUserPrefs(file.readAll());
    // Builds keys of the form mail.kind.key.name: pref("server", "server2", "hostname") reads
    // mail.server.server2.hostname.
    const auto pref = [&](const QString &kind, const QString &key, const char *name) {
        return prefs.value(QStringLiteral("mail.%1.%2.%3").arg(kind, key, QLatin1String(name)));
    };

    QList<MailClientAccount> accounts;
    // Accounts keep the order of mail.accountmanager.accounts; empty entries from stray commas are
    // skipped.
    for (const QString &raw : prefs.value(QStringLiteral("mail.accountmanager.accounts")).split(QLatin1Char(','))) {
        const QString key = raw.trimmed();
        if (key.isEmpty())
            continue;
        const QString server = pref(QStringLiteral("account"), key, "server");
        const QString identity = firstOfList(pref(QStringLiteral("account"), key, "identities"));
        MailClientAccount account;
        account.list = MailClientList::Thunderbird;
        account.id = key;
        account.address = identity.isEmpty() ? QString() : pref(QStringLiteral("identity"), identity, "useremail").trimmed();
        // An account with no identity, or whose first identity has no address, is not offered.
        if (account.address.isEmpty())
            continue;
        // The server's name as the client shows it, else the address.
        account.name = present(pref(QStringLiteral("server"), server, "name")).value_or(account.address);
        account.displayName = present(pref(QStringLiteral("identity"), identity, "fullName"));

        // The identity's own SMTP server is tried first, then the default SMTP server, then the
        // first one listed; the SMTP fields stay unset when none is named.
        QString smtp = pref(QStringLiteral("identity"), identity, "smtpServer");
        if (smtp.isEmpty())
            smtp = prefs.value(QStringLiteral("mail.smtp.defaultserver"));
        if (smtp.isEmpty())
            smtp = firstOfList(prefs.value(QStringLiteral("mail.smtpservers")));
        if (!smtp.isEmpty()) {
            account.smtpServer = present(pref(QStringLiteral("smtpserver"), smtp, "hostname"));
            account.smtpUser = present(pref(QStringLiteral("smtpserver"), smtp, "username"));
            account.smtpPort = port(pref(QStringLiteral("smtpserver"), smtp, "port"));
        }
        const QString type = pref(QStringLiteral("server"), server, "type");
        // Only POP3 and IMAP servers fill the incoming fields; an account of any other type is
        // still listed, with outgoing fields only.
        if (type == QLatin1String("pop3") || type == QLatin1String("imap")) {
            account.incomingProtocol = type == QLatin1String("imap") ? kMailProtocolImap : kMailProtocolPop3;
            account.incomingServer = present(pref(QStringLiteral("server"), server, "hostname"));
            account.incomingUser = present(pref(QStringLiteral("server"), server, "userName"));
            account.incomingPort = port(pref(QStringLiteral("server"), server, "port"));
            account.incomingSecurity = thunderbirdSecurity(pref(QStringLiteral("server"), server, "socketType"));
        }
        accounts.append(account);
    }
    return accounts;
}

// A GLib key file: [Group] lines and key=value lines; translations ("Name[de]") and
// comments are passed over, the value's escapes undone.
using KeyFile = QHash<QString, QHash<QString, QString>>;

KeyFile readKeyFile(const QString &path)
{
    // A missing or unreadable file gives an empty key file.
    KeyFile groups;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return groups;
    QString group;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        // Lines are trimmed first, so indented lines still count and spaces at either end of a
        // value are lost.
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            group = line.mid(1, line.size() - 2);
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Key=value lines before the first group header, or with nothing before the "=", are
        // dropped.
        if (eq <= 0 || group.isEmpty())
            continue;
        const QString key = line.left(eq).trimmed();
        if (key.contains(QLatin1Char('[')))
            continue;
        QString value;
        const QString text = line.mid(eq + 1).trimmed();
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text.at(i) != QLatin1Char('\\') || i + 1 >= text.size()) {
                value += text.at(i);
                continue;
            }
            const QChar next = text.at(++i);
            value += next == QLatin1Char('s') ? QChar(QLatin1Char(' '))
                : next == QLatin1Char('n')    ? QChar(QLatin1Char('\n'))
                : next == QLatin1Char('t')    ? QChar(QLatin1Char('\t'))
                                              : next;
        }
        // A key repeated in a group keeps its last value.
        groups[group].insert(key, value);
    }
    return groups;
}

QList<MailClientAccount> evolutionAccounts(const QString &home)
{
    // Every .source file is read first, keyed by its name without the extension, because sources
    // name each other by that UID: the mail account names its identity, and the identity names its
    // transport.
    const QDir folder(home + QStringLiteral("/.config/evolution/sources"));
    QHash<QString, KeyFile> sources;
    const QStringList files = folder.entryList({QStringLiteral("*.source")}, QDir::Files, QDir::Name);
    for (const QString &name : files)
        sources.insert(QFileInfo(name).completeBaseName(), readKeyFile(folder.filePath(name)));

    QList<MailClientAccount> accounts;
    // Accounts follow the files' name order, and only a file with a [Mail Account] group becomes
    // an account.
    for (const QString &name : files) {
        const QString uid = QFileInfo(name).completeBaseName();
        const KeyFile &source = sources[uid];
        if (!source.contains(QStringLiteral("Mail Account")))
            continue;
        const auto &mail = source[QStringLiteral("Mail Account")];
        const KeyFile &identity = sources[mail.value(QStringLiteral("IdentityUid"))];
        MailClientAccount account;
        account.list = MailClientList::Evolution;
        account.id = uid;
        // The address comes from the identity's [Mail Identity] group; without an address the
        // account is skipped.
        account.address = identity.value(QStringLiteral("Mail Identity")).value(QStringLiteral("Address")).trimmed();
        if (account.address.isEmpty())
            continue;
        account.name = present(source.value(QStringLiteral("Data Source")).value(QStringLiteral("DisplayName"))).value_or(account.address);
        account.displayName = present(identity.value(QStringLiteral("Mail Identity")).value(QStringLiteral("Name")));

        const QString backend = mail.value(QStringLiteral("BackendName"));
        // POP and every backend whose name starts with imap fill the incoming fields from the
        // account's own [Authentication] group and the Method of its [Security] group.
        if (backend == QLatin1String("pop") || backend.startsWith(QLatin1String("imap"))) {
            const auto &auth = source[QStringLiteral("Authentication")];
            account.incomingProtocol = backend == QLatin1String("pop") ? kMailProtocolPop3 : kMailProtocolImap;
            account.incomingServer = present(auth.value(QStringLiteral("Host")));
            account.incomingUser = present(auth.value(QStringLiteral("User")));
            account.incomingPort = port(auth.value(QStringLiteral("Port")));
            account.incomingSecurity = evolutionSecurity(source.value(QStringLiteral("Security")).value(QStringLiteral("Method")));
        }
        const QString transportUid = identity.value(QStringLiteral("Mail Submission")).value(QStringLiteral("TransportUid"));
        const KeyFile &transport = sources[transportUid];
        // SMTP fields are filled only when the identity names a transport whose file has a [Mail
        // Transport] group.
        if (!transportUid.isEmpty() && transport.contains(QStringLiteral("Mail Transport"))) {
            const auto &auth = transport.value(QStringLiteral("Authentication"));
            account.smtpServer = present(auth.value(QStringLiteral("Host")));
            account.smtpUser = present(auth.value(QStringLiteral("User")));
            account.smtpPort = port(auth.value(QStringLiteral("Port")));
        }
        accounts.append(account);
    }
    return accounts;
}

} // namespace

QList<MailClientAccount> ReadMailClientAccounts(MailClientList list, const QString &home)
{
    // Any list other than Thunderbird reads Evolution.
    return list == MailClientList::Thunderbird ? thunderbirdAccounts(home) : evolutionAccounts(home);
}

KSTEmailAccount TakeOverMailClientAccount(const KSTEmailAccount &account, const MailClientAccount &from, bool withIncoming)
{
    KSTEmailAccount result = account;
    // With a display name, both addresses become that name, " <", the address and ">"; without
    // one, the bare address.
    const QString address = from.displayName ? *from.displayName + QStringLiteral(" <") + from.address + QLatin1Char('>') : from.address;
    result.EmailAddress = address;
    result.ReplyAddress = address;
    // The SMTP server and port are replaced only when the client named them; otherwise the
    // existing settings stay.
    if (from.smtpServer)
        result.SMTPServer = *from.smtpServer;
    if (from.smtpPort)
        result.Port = *from.smtpPort;
    // The SMTP user is preferred, with the incoming user as a fallback.
    if (const std::optional<QString> user = from.smtpUser ? from.smtpUser : from.incomingUser)
        result.User = *user;
    // The password is cleared in every case, even when no server field changed.
    result.Password.clear();
    // Incoming settings are taken over only on request, with the same rule of replacing only what
    // is known, and the incoming password is then cleared as well.
    if (withIncoming) {
        if (from.incomingServer)
            result.POPServer = *from.incomingServer;
        if (from.incomingUser)
            result.POPUser = *from.incomingUser;
        if (from.incomingPort)
            result.PortPOP = *from.incomingPort;
        if (from.incomingProtocol)
            result.MailProtocol = *from.incomingProtocol;
        if (from.incomingSecurity)
            result.MailSecurity = *from.incomingSecurity;
        result.POPPassword.clear();
    }
    return result;
}
