/*
 * Builds the addresses of the delivery service's web pages and opens a delivery report.
 * ServiceWebBase prefers a configured reporting address and falls back to the looked-up server;
 * either is reduced to scheme, host and port. OpenDeliveryReport asks the service for a report
 * link through a frmTidemark client. When the client's first end signal arrives, it opens either
 * the issued link or the login page.
 */
#include "delivery/ReportLinks.h"

#include "config/KSTEmailAccount.h"
#include "core/Help.h"
#include "core/Settings.h"
#include "delivery/SVXMLCommand.h"
#include "delivery/ServerLookup.h"
#include "core/ServiceWords.h"
#include "delivery/frmTidemark.h"

#include <QPointer>

#include <memory>

namespace {

const QString kReportLoginPath = QStringLiteral("/reporting/login.aspx");

// Only scheme, host and port of a configured address count; a path or query typed
// into the setting would otherwise end up in every page address.
QUrl originOf(const QUrl &url)
{
    // An invalid or hostless address gives an empty URL, so callers can fall back to another
    // address.
    if (!url.isValid() || url.host().isEmpty())
        return {};
    QUrl origin;
    // A missing scheme becomes http and a given one is lowercased. port() stays -1 when none was
    // given, so the default port remains implicit.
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
    // setPath replaces the whole path; an origin from originOf carries no query.
    base.setPath(path);
    return base;
}

} // namespace

QUrl ServiceWebBase()
{
    const QUrl configured = configuredOrigin(QStringLiteral("Skyvern"), QStringLiteral("ReportingURL"));
    if (!configured.isEmpty())
        return configured;
    // An unset or unusable setting falls back to the looked-up address, reduced to its origin.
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
    // Without a log reference there is no report, so the address is empty; otherwise it is the
    // login page.
    if (logReference.trimmed().isEmpty())
        return {};
    return ReportLoginUrl();
}

QUrl IssuedReportUrl(const QString &responseString, const QString &report)
{
    // A link counts only when the service answered that it issued one.
    if (ServiceAnswerFromText(responseString) != ServiceAnswer::ReportLinkIssued)
        return {};
    const QUrl url(report.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return {};
    return url;
}

void OpenDeliveryReport(const KSTEmailAccount &account, const QString &logReference, QObject *context,
                        std::function<void(const QUrl &)> open, std::function<frmTidemark *()> newClient)
{
    if (logReference.trimmed().isEmpty() || !open)
        return;
    // The client comes from newClient when one is given, otherwise a new frmTidemark; finish frees
    // it with deleteLater.
    frmTidemark *client = newClient ? newClient() : new frmTidemark;
    if (!account.ServerToUse.isEmpty())
        client->SetServerToUse(account.ServerToUse);
    // Finished and Status may both come for one answer; the first end opens the page.
    auto opened = std::make_shared<bool>(false);
    // The context is watched through a QPointer, so no page opens for a caller that is gone when
    // the answer comes; the client is freed either way.
    QPointer<QObject> alive(context);
    auto finish = [client, opened, alive, open] {
        // The shared flag makes every later end signal return at once.
        if (*opened)
            return;
        *opened = true;
        const SVXMLResponse response = client->GetResponse();
        client->deleteLater();
        if (!alive)
            return;
        const QUrl issued = IssuedReportUrl(response.ResponseString, response.Report);
        // An answer without a usable link, a cancel included, opens the login page.
        open(issued.isEmpty() ? ReportLoginUrl() : issued);
    };
    // Using the client as the connection context ties the connections to the client's lifetime.
    QObject::connect(client, &frmTidemark::Finished, client, finish);
    QObject::connect(client, &frmTidemark::Status, client, finish);
    QObject::connect(client, &frmTidemark::Cancel, client, finish);

    SVXMLCommand command;
    command.Command = ServiceVerbText(ServiceVerb::IssueReportLink);
    command.UserEmailAddress = account.EmailAddress;
    command.UserName = account.User;
    command.Password = account.Password;
    command.Logfile = logReference.trimmed();
    // The request goes out only after the handlers are connected, so an early answer still reaches
    // finish.
    client->SubmitCommand(command);
}

QUrl TrackingBaseUrl(bool usesSkyvern)
{
    if (usesSkyvern) {
        const QUrl configured = configuredOrigin(QStringLiteral("Skyvern"), QStringLiteral("TrackingURL"));
        // A configured tracking address wins; otherwise the service's web base is used.
        return configured.isEmpty() ? ServiceWebBase() : configured;
    }
    // Mailings that do not use the delivery service track through the origin of the program's web
    // site.
    return originOf(QUrl::fromUserInput(WebSiteAddress()));
}
