#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// The words of the delivery service's protocol, each turned into a type once. The texts
// live in ServiceWords.cpp only: the program and the service both switch on these values,
// so the two ends cannot drift apart.

// The command word of a request (SVXMLCommand::Command).
enum class ServiceVerb {
    Send,
    RetrieveInfo,
    RetrievePassword,
    RetrieveReport,
    TestMessageStatus,
    CheckSpamTriggers,
    IssueReportLink,
    RetrieveSubscribers,
    CancelJob,
};
QString ServiceVerbText(ServiceVerb command);
// nullopt for a word this client never sends.
std::optional<ServiceVerb> ServiceVerbFromText(QStringView text);

// The answer word of a response (SVXMLResponse::ResponseString).
enum class ServiceAnswer {
    Unknown,
    AccountStats,
    LoginSuccessful,
    LoginFailed,
    UseDifferentServer,
    DeliverySuccessful,
    DeliveryFailed,
    TestMessageStatusResult,
    SpamTriggerReport,
    SpamTriggerFailed,
    NewSubscribers,
    NoNewSubscribers,
    ReportRetrieved,
    ReportRetrievalFailed,
    ReportLinkIssued,
    ReportLinkFailed,
    PasswordRetrieved,
    PasswordRetrievalFailed,
    PasswordChanged,
    PasswordChangeFailed,
    JobCanceled,
    Failed,
};
QString ServiceAnswerText(ServiceAnswer answer);
// Exact, case-sensitive: the service has always sent these words the same way.
ServiceAnswer ServiceAnswerFromText(QStringView text);

// What the service client reports through its Status signal. The texts are also what a
// progress window shows, so they stay as users have always read them.
enum class ClientStatus {
    Other,
    StatsRetrieved,
    TestMessageStatus,
    SpamReportFinished,
    SpamReportFailed,
    NewSubscribers,
    NoNewSubscribers,
    ReportRetrievalFailed,
    TransmissionSuccessful,
    TransmissionFailed,
    Failed,
    InvalidLogin,
    Error,
    PasswordRetrieved,
    PasswordRetrievalFailed,
    PasswordChangeFailed,
};
QString ClientStatusText(ClientStatus status);
// Other for a text that is none of the client's statuses.
ClientStatus ClientStatusFromText(QStringView text);
