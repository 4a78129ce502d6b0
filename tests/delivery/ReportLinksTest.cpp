/*
 * Checks how the reporting and tracking addresses are derived from the saved Skyvern and Main
 * settings. ReportLoginUrl builds the login page from ReportingURL, or from LookupURL when
 * ReportingURL is empty. For a Skyvern account, DeliveryReportUrl gives that same login page.
 * TrackingBaseUrl picks its base by its flag.
 */
#include "config/KSTEmailAccount.h"
#include "core/Settings.h"
#include "delivery/ReportLinks.h"

#include "TempHome.h"

#include <gtest/gtest.h>

class ReportLinks : public DataFolderTest {};

TEST_F(ReportLinks, LoginPageOnTheServiceWebServer)
{
    struct Case { const char *reportingSetting; const char *lookupSetting; const char *expected; };
    // From the chosen setting only the scheme, host and port are kept, and the path becomes
    // /reporting/login.aspx. A setting with no scheme is taken as http, as the fourth case shows.
    const Case cases[] = {
        // Nothing configured: the lookup page's server also serves the reports.
        {"", "http://127.0.0.1:10231/retrieveipfor.aspx", "http://127.0.0.1:10231/reporting/login.aspx"},
        {"", "https://lookup.example.net:8443/retrieveipfor.aspx?x=1", "https://lookup.example.net:8443/reporting/login.aspx"},
        // A configured path or query never ends up in the page address.
        {"https://reports.example.net/old/path?q=1", "http://127.0.0.1:10231/retrieveipfor.aspx", "https://reports.example.net/reporting/login.aspx"},
        {"reports.example.net:9000", "http://127.0.0.1:10231/retrieveipfor.aspx", "http://reports.example.net:9000/reporting/login.aspx"},
    };
    for (const Case &c : cases) {
        SaveSetting(kProductName, QStringLiteral("Skyvern"), QStringLiteral("ReportingURL"), QString::fromUtf8(c.reportingSetting));
        SaveSetting(kProductName, QStringLiteral("Skyvern"), QStringLiteral("LookupURL"), QString::fromUtf8(c.lookupSetting));
        EXPECT_EQ(ReportLoginUrl().toString(), QString::fromUtf8(c.expected)) << c.reportingSetting << " | " << c.lookupSetting;
    }
}

TEST_F(ReportLinks, DeliveryReportNeverCarriesThePassword)
{
    KSTEmailAccount account;
    account.AccountType = kAccountTypeSkyvern;
    account.User = QStringLiteral("demo");
    account.Password = QStringLiteral("s3cret&p=x");

    // Even with a password holding & and =, the report address is the bare login page and carries
    // no credentials. A blank log reference gives an empty address.
    const QUrl url = DeliveryReportUrl(account, QStringLiteral("17-Customers"));
    EXPECT_EQ(url, ReportLoginUrl());
    EXPECT_FALSE(url.toString().contains(QStringLiteral("s3cret")));
    EXPECT_TRUE(DeliveryReportUrl(account, QStringLiteral("  ")).isEmpty());
}

TEST_F(ReportLinks, TrackingHostBySendingAccount)
{
    // With no TrackingURL saved yet, the tracking base falls back to the reporting address. Once a
    // TrackingURL is saved, it wins.
    SaveSetting(kProductName, QStringLiteral("Skyvern"), QStringLiteral("ReportingURL"), QStringLiteral("http://svc.example.net:8080"));
    EXPECT_EQ(TrackingBaseUrl(true).toString(), QStringLiteral("http://svc.example.net:8080"));
    SaveSetting(kProductName, QStringLiteral("Skyvern"), QStringLiteral("TrackingURL"), QStringLiteral("https://t.example.net"));
    EXPECT_EQ(TrackingBaseUrl(true).toString(), QStringLiteral("https://t.example.net"));

    // With false, the base is an https address by default. It becomes the Main WebSite setting,
    // with its trailing slash dropped, once that is saved.
    EXPECT_EQ(TrackingBaseUrl(false).scheme(), QStringLiteral("https"));
    SaveSetting(kProductName, QStringLiteral("Main"), QStringLiteral("WebSite"), QStringLiteral("http://own.example.org/"));
    EXPECT_EQ(TrackingBaseUrl(false).toString(), QStringLiteral("http://own.example.org"));
}
