/*
 * Opens pages of the configured web site: the base address comes from the settings and a page path
 * is appended to it. The browser is asked through the desktop services, or through xdg-open when
 * there is no GUI application.
 */
#include "core/Help.h"

#include "core/ErrorReport.h"
#include "core/Settings.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QProcess>
#include <QUrl>

QString WebSiteAddress()
{
    QString address = GetSetting(kProductName, QStringLiteral("Main"), QStringLiteral("WebSite"),
                                 QStringLiteral("https://www.orbelle.com"));
    // Page paths begin with "/", so every closing slash of the configured address is cut to avoid
    // a doubled one.
    while (address.endsWith(QLatin1Char('/')))
        address.chop(1);
    return address;
}

void OpenWebSitePage(const QString &pagePath)
{
    const QUrl url(WebSiteAddress() + pagePath);
    // Without a GUI application there are no platform services to ask.
    const bool opened = qobject_cast<QGuiApplication *>(QCoreApplication::instance())
        ? QDesktopServices::openUrl(url)
        : QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString()});
    // A browser that cannot be started is shown as a standard error report naming the address.
    if (!opened)
        ReportError(ErrorPrefix(QStringLiteral("13777.2")), {5, QStringLiteral("Cannot open ") + url.toString()});
}

void ShowHelpTopic(const QString &topic)
{
    OpenWebSitePage(QStringLiteral("/orbelle7/manual/") + topic + QStringLiteral(".htm"));
}

void ShowKnowledgeBase()
{
    OpenWebSitePage(QStringLiteral("/Orbelle7/faq.htm"));
}

void SubmitTicket()
{
    OpenWebSitePage(QStringLiteral("/Orbelle7/submitticket.htm"));
}
