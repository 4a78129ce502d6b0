#include "delivery/ReportLinks.h"

#include "config/KSTEmailAccount.h"
#include "core/Help.h"
#include "core/Settings.h"
#include "delivery/ServerLookup.h"

namespace {

const QString kReportLoginPath = QStringLiteral("/reporting/login.aspx");

// Only scheme, host and port of a configured address count; a path or query typed
// into the setting would otherwise end up in every page address.
QUrl originOf(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return {};
    QUrl origin;
    origin.setScheme(url.scheme().isEmpty() ? QStringLiteral("http") : url.scheme().toLower());
    origin.setHost(url.host());
    origin.setPort(url.port());
    return origin;
}

QUrl configuredOrigin(const QString &section, const QString &key)
{
    const QString text = GetSetting(kProductName, section, key).trimmed();
    if (text.isEmpty())
        return {};
    // "host:port" without a scheme is read as an http address.
    return originOf(QUrl::fromUserInput(text));
}

QUrl pageOn(QUrl base, const QString &path)
{
    base.setPath(path);
    return base;
}

} // namespace

QUrl ServiceWebBase()
{
    const QUrl configured = configuredOrigin(QStringLiteral("Skyvern"), QStringLiteral("ReportingURL"));
    if (!configured.isEmpty())
        return configured;
    return originOf(LookupUrlFor(QString()));
}

QUrl ReportLoginUrl()
{
    return pageOn(ServiceWebBase(), kReportLoginPath);
}

QUrl AccountSettingsUrl()
{
    return ReportLoginUrl();
}

QUrl DeliveryReportUrl(const KSTEmailAccount &account, const QString &logReference)
{
    Q_UNUSED(account);
    if (logReference.trimmed().isEmpty())
        return {};
    return ReportLoginUrl();
}

QUrl TrackingBaseUrl(bool usesSkyvern)
{
    if (usesSkyvern) {
        const QUrl configured = configuredOrigin(QStringLiteral("Skyvern"), QStringLiteral("TrackingURL"));
        return configured.isEmpty() ? ServiceWebBase() : configured;
    }
    return originOf(QUrl::fromUserInput(WebSiteAddress()));
}
