/*
 * Supplies the account type caption, the default account name and the default values SaveToAccess
 * applies before writing. The DNS server default comes from the first nameserver line of a
 * resolver file.
 */
#include "config/KSTEmailAccount.h"

#include "core/Settings.h"

#include <QFile>
#include <QRegularExpression>

namespace {

// a.root-servers.net, used when the system names no resolver.
const QString kRootNameServer = QStringLiteral("198.41.0.4");

} // namespace

QString AccountTypeCaption(const QString &accountType)
{
    return accountType == kAccountTypePop ? QStringLiteral("POP3") : accountType;
}

QString SystemDnsServer(const QString &resolvConfPath)
{
    QFile file(resolvConfPath);
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        static const QRegularExpression nameserver(QStringLiteral("^\\s*nameserver\\s+(\\S+)"));
        while (!file.atEnd()) {
            const auto match = nameserver.match(QString::fromUtf8(file.readLine()));
            if (match.hasMatch())
                return match.captured(1);
        }
    }
    return kRootNameServer;
}

// Only zero or empty fields get defaults, so explicit values are kept while a stored 0 is
// replaced; for example, Port 0 becomes 25.
void KSTEmailAccount::InitValues()
{
    if (Port == 0)
        Port = 25;
    if (PortPOP == 0)
        PortPOP = 110;
    if (Timeout == 0)
        Timeout = 30;
    if (dnsServer.isEmpty())
        dnsServer = SystemDnsServer();
    // The thread count comes from the global SMTP MaxThreads setting, with "1" as the default.
    if (DeliveryThreads == 0)
        DeliveryThreads = static_cast<int>(WholeNumberOf(
            GetSetting(kProductName, QStringLiteral("SMTP"), QStringLiteral("MaxThreads"), QStringLiteral("1"))));
    if (MaxEmailsPerHour == 0)
        MaxEmailsPerHour = 60;
    if (MaxEmailsPerDay == 0)
        MaxEmailsPerDay = 1000;
    if (BatchLimitWait == 0)
        BatchLimitWait = 5;
    if (BatchLimitSize == 0)
        BatchLimitSize = 5;
}

// For example, a POP account "a@b" is named "a@b (SMTP)"; types other than POP and the delivery
// service get the plain address.
QString KSTEmailAccount::DefaultAccountName() const
{
    if (AccountType == kAccountTypePop)
        return EmailAddress + QStringLiteral(" (SMTP)");
    if (AccountType == kAccountTypeSkyvern)
        return EmailAddress + QStringLiteral(" (Skyvern)");
    return EmailAddress;
}
