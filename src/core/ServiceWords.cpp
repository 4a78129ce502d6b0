/*
 * Maps three enumerations, service verbs, service answers and client statuses, to and from their
 * fixed texts, with one table of kind and text pairs for each. Both directions scan the table in
 * order and stop at the first entry that matches exactly, case and spaces included. Text found in
 * no table gives a catch-all: no value for verbs, ServiceAnswer::Unknown for answers and
 * ClientStatus::Other for statuses. A kind missing from its table gives an empty text. The same
 * text may appear in more than one table, since each lookup uses only its own.
 */
#include "core/ServiceWords.h"

#include <iterator>

namespace {

template <typename Kind>
struct Word {
    Kind kind;
    const char *text;
};

// A verb's text need not match its enumerator's name, as the RetrievePassword entry shows.
const Word<ServiceVerb> kCommands[] = {
    {ServiceVerb::Send, "Send"},
    {ServiceVerb::RetrieveInfo, "RetrieveInfo"},
    {ServiceVerb::RetrievePassword, "RetrievePwd"},
    {ServiceVerb::RetrieveReport, "RetrieveReport"},
    {ServiceVerb::TestMessageStatus, "TestMessageStatus"},
    {ServiceVerb::CheckSpamTriggers, "CheckSpamTriggers"},
    {ServiceVerb::IssueReportLink, "IssueReportLink"},
    {ServiceVerb::RetrieveSubscribers, "RetrieveSubscribers"},
    {ServiceVerb::CancelJob, "CancelJob"},
};

// Each text must match the service's answer exactly, so changing a single space or letter turns
// that answer into Unknown.
const Word<ServiceAnswer> kAnswers[] = {
    {ServiceAnswer::AccountStats, "Here are the Account Stats"},
    {ServiceAnswer::LoginSuccessful, "Login successful"},
    {ServiceAnswer::LoginFailed, "Login failed"},
    {ServiceAnswer::UseDifferentServer, "UseDiffServer"},
    {ServiceAnswer::DeliverySuccessful, "Email delivery successful"},
    {ServiceAnswer::DeliveryFailed, "Email delivery failed"},
    {ServiceAnswer::TestMessageStatusResult, "TestMessageStatusResult"},
    {ServiceAnswer::SpamTriggerReport, "SpamTriggerReport"},
    {ServiceAnswer::SpamTriggerFailed, "SpamTriggerFailed"},
    {ServiceAnswer::NewSubscribers, "HereAreNewSubscribers"},
    {ServiceAnswer::NoNewSubscribers, "NoNewSubscribers"},
    {ServiceAnswer::ReportRetrieved, "Report retrieved successfully"},
    {ServiceAnswer::ReportRetrievalFailed, "Report retrieval failed"},
    {ServiceAnswer::ReportLinkIssued, "Report link issued"},
    {ServiceAnswer::ReportLinkFailed, "Report link failed"},
    {ServiceAnswer::PasswordRetrieved, "Password retrieved successfully"},
    {ServiceAnswer::PasswordRetrievalFailed, "Password retrieval failed"},
    {ServiceAnswer::PasswordChanged, "Password changed successfully"},
    {ServiceAnswer::PasswordChangeFailed, "Password change failed"},
    {ServiceAnswer::JobCanceled, "JobCanceled"},
    {ServiceAnswer::Failed, "Failed"},
};

// Some statuses repeat the answer word, others end in a full stop: these are the texts
// the client has always raised and its owners' windows show.
const Word<ClientStatus> kStatuses[] = {
    {ClientStatus::StatsRetrieved, "Stats retrieved"},
    {ClientStatus::TestMessageStatus, "Test Message Status"},
    {ClientStatus::SpamReportFinished, "Finished Spam Report"},
    {ClientStatus::SpamReportFailed, "Spam Report Failed"},
    {ClientStatus::NewSubscribers, "HereAreNewSubscribers"},
    {ClientStatus::NoNewSubscribers, "NoNewSubscribers"},
    {ClientStatus::ReportRetrievalFailed, "Report retrieval failed."},
    {ClientStatus::TransmissionSuccessful, "Transmission successful."},
    {ClientStatus::TransmissionFailed, "Transmission failed."},
    {ClientStatus::Failed, "Failed."},
    {ClientStatus::InvalidLogin, "Invalid Login"},
    {ClientStatus::Error, "Error"},
    {ClientStatus::PasswordRetrieved, "Password retrieved"},
    {ClientStatus::PasswordRetrievalFailed, "Password retrieval failed"},
    {ClientStatus::PasswordChangeFailed, "Password change failed"},
};

// The pointer points into a static table, so it stays valid for the program's life; null when
// nothing matches.
template <typename Kind, size_t N>
const Word<Kind> *findText(const Word<Kind> (&words)[N], QStringView text)
{
    for (const Word<Kind> &word : words) {
        if (text == QLatin1String(word.text))
            return &word;
    }
    return nullptr;
}

// Kinds with no entry, such as ServiceAnswer::Unknown and ClientStatus::Other, give an empty text.
template <typename Kind, size_t N>
QString textOf(const Word<Kind> (&words)[N], Kind kind)
{
    for (const Word<Kind> &word : words) {
        if (word.kind == kind)
            return QString::fromLatin1(word.text);
    }
    return QString();
}

} // namespace

QString ServiceVerbText(ServiceVerb command)
{
    return textOf(kCommands, command);
}

// Verbs have no catch-all kind in their table, so a missing match comes back as an empty optional.
std::optional<ServiceVerb> ServiceVerbFromText(QStringView text)
{
    const auto *word = findText(kCommands, text);
    return word ? std::optional(word->kind) : std::nullopt;
}

QString ServiceAnswerText(ServiceAnswer answer)
{
    return textOf(kAnswers, answer);
}

// An empty text matches no entry and gives Unknown, and Unknown gives an empty text back.
ServiceAnswer ServiceAnswerFromText(QStringView text)
{
    const auto *word = findText(kAnswers, text);
    return word ? word->kind : ServiceAnswer::Unknown;
}

QString ClientStatusText(ClientStatus status)
{
    return textOf(kStatuses, status);
}

// Texts that end in a full stop must include it: "Transmission successful" without the stop gives
// Other.
ClientStatus ClientStatusFromText(QStringView text)
{
    const auto *word = findText(kStatuses, text);
    return word ? word->kind : ClientStatus::Other;
}
