#pragma once

#include <QString>
#include <QUrl>

#include <functional>

class KSTEmailAccount;
class QObject;
class frmTidemark;

// Addresses of the delivery service's web pages: its report and account pages and the
// host that counts opens and clicks. Every caller builds them here, so the report link
// changes in one place once the service issues report tokens.

// Scheme, host and port of the service's web server: the setting "Skyvern"/"ReportingURL"
// when set, else the origin of the server lookup page (the same HTTP endpoint).
QUrl ServiceWebBase();

// The service's report and account login page. It never carries the password.
QUrl ReportLoginUrl();

// Where "More Account Settings" goes.
QUrl AccountSettingsUrl();

// The delivery report of one mailing or follow-up message (logReference is its log
// reference). Until the service issues short-lived report tokens this opens the login
// page; the account's password is never put into an address. Empty when there is no
// report to show (no log reference).
QUrl DeliveryReportUrl(const KSTEmailAccount &account, const QString &logReference);

// Asks the service for a short-lived signed address of the report of one mailing
// (IssueReportLink) and hands it to open; when the service cannot give one (no answer,
// refused login, unknown job) open gets the login page instead, so the user can still
// sign in there. open is called once, from the event loop, unless context is destroyed
// first. The password travels only inside the protocol, never in the address.
// newClient replaces the real client in tests.
void OpenDeliveryReport(const KSTEmailAccount &account, const QString &logReference, QObject *context,
                        std::function<void(const QUrl &)> open, std::function<frmTidemark *()> newClient = {});

// The report address out of an IssueReportLink answer: only an http(s) address on a
// host counts; anything else is empty.
QUrl IssuedReportUrl(const QString &responseString, const QString &report);

// The web server that counts opens and clicks: the service's (setting
// "Skyvern"/"TrackingURL", else the service's web server) for a delivery-service
// mailing, else the program's own web site (WebSiteAddress). Its scheme
// says whether tracking links use https.
QUrl TrackingBaseUrl(bool usesSkyvern);
