#include "inbox/FollowUpRules.h"

#include "config/FollowUpMail.h"
#include "lists/QueryText.h"

namespace {

// Sunday 1 ... Saturday 7, the weekday numbers the delays are stored in.
int weekdayNumber(const QDate &date)
{
    return date.dayOfWeek() % 7 + 1;
}

QString condition(const QString &conjunction, const QString &field, const QString &op, const QString &value)
{
    return conjunction + kConditionPartSeparator + field + kConditionPartSeparator + op + kConditionPartSeparator + value
         + kConditionPartSeparator + kConditionEnd;
}

} // namespace

std::vector<std::shared_ptr<FollowUpMail>> RetrieveSortedFUList(const FollowUpList &campaign)
{
    std::vector<std::shared_ptr<FollowUpMail>> ordered;
    const qsizetype count = campaign.Count();
    for (qsizetype position = 1; position <= count; ++position) {
        for (qsizetype i = 0; i < count; ++i) {
            const auto message = campaign.item(i);
            if (message && message->Position == position) {
                ordered.push_back(message);
                break;
            }
        }
    }
    return ordered;
}

std::shared_ptr<FollowUpList> PrepareVerifierCampaign(const FollowUpList &verifier, const CampaignCollection &campaigns)
{
    QString parentName = verifier.ListName;
    if (parentName.endsWith(kVerifierSuffix))
        parentName.chop(kVerifierSuffix.size());
    parentName = parentName.trimmed();
    std::shared_ptr<FollowUpList> parent;
    for (const auto &campaign : campaigns) {
        if (campaign && campaign->ListName == parentName) {
            parent = campaign;
            break;
        }
    }
    if (!parent)
        return nullptr;
    auto prepared = std::make_shared<FollowUpList>(verifier);
    prepared->SendMAPI = parent->GetUseMAPI();
    prepared->SendOutlook = parent->GetSendOutlook();
    prepared->SendOutlookFolder = parent->GetOutlookWorkspace();
    prepared->SmtpEmailAddress = parent->GetSMTPEmailAddress();
    prepared->SmtpPwd = parent->GetSMTPPwd();
    prepared->SmtpReplyAddress = parent->GetSMTPReplyAddress();
    prepared->SMTPServer = parent->GetSMTPServer();
    prepared->SmtpUser = parent->GetSMTPUser();
    prepared->UseDefaultEmail = parent->UseDefaultEmail;
    prepared->UseDefaultEmailDelivery = parent->UseDefaultEmailDelivery;
    prepared->UseDirectDelivery = parent->GetUseDirectDelivery();
    prepared->useOutlook = parent->GetUseOutlookInbox();
    prepared->UsePop3 = parent->GetPOP3();
    prepared->usesmtp = parent->GetUseSMTP();
    prepared->VerifyPop = parent->GetVerifyPOP();
    prepared->OutlookInboxFolder = parent->GetOutlookInbox();
    prepared->pop3Pwd = parent->GetPOP3Pwd();
    prepared->pop3Server = parent->GetPOP3Server();
    prepared->POP3Timeout = parent->GetTimeout();
    prepared->pop3User = parent->GetPOP3User();
    prepared->ReceiveMAPI = parent->GetReceiveMAPI();
    prepared->UseDoubleOptIn = false;
    prepared->UseNegativeList = false;
    prepared->RepeatFUSequence = false;
    return prepared;
}

FollowUpFieldNames FollowUpFieldsOf(const FollowUpList &campaign)
{
    if (campaign.DatabaseType == kOutlookSourceName || campaign.DatabaseType == kActSourceName)
        return {campaign.ListName + QStringLiteral(" FollowUpProgress"), campaign.ListName + QStringLiteral(" NextMailingDate")};
    return {campaign.FollowUpProgress, campaign.NextFollowUp};
}

QString ConditionDateText(const QDate &date)
{
    return QStringLiteral("%1/%2/%3").arg(date.month()).arg(date.day()).arg(date.year(), 4, 10, QLatin1Char('0'));
}

QString DueConditionText(ListSourceKind kind, int position, const FollowUpFieldNames &fields, const QDate &today)
{
    const QString previous = QString::number(position - 1);
    const QString and_ = QStringLiteral(" AND ");
    const QString or_ = QStringLiteral("OR");
    if (kind == ListSourceKind::Outlook) {
        // A contact folder's reader knows no dates: the run tests them record by record.
        if (position > 1)
            return condition(kNoConjunction, fields.progress, QStringLiteral("= "), previous);
        return condition(QStringLiteral("NOT"), fields.progress, QStringLiteral("> "), QStringLiteral("0"));
    }
    const QString due = ConditionDateText(today);
    // (progress = N-1 [OR, for message 1, not set]) AND (next date <= today OR not set),
    // written out as terms of two, since AND binds tighter than OR in a condition text.
    QStringList progressTests{condition(QString(), fields.progress, QStringLiteral("= "), previous)};
    if (position == 1 && kind != ListSourceKind::Act)
        progressTests << condition(QString(), fields.progress, QStringLiteral("IS"), QStringLiteral("NULL"));
    QStringList dateTests{condition(and_, fields.nextDate, QStringLiteral("<= "), due)};
    if (kind != ListSourceKind::Act)
        dateTests << condition(and_, fields.nextDate, QStringLiteral("IS"), QStringLiteral("NULL"));
    QString text;
    for (const QString &progressTest : progressTests) {
        for (const QString &dateTest : dateTests)
            text += (text.isEmpty() ? kNoConjunction : or_) + progressTest + dateTest;
    }
    return text;
}

QDate DelayedMailingDate(const QDate &date, int weekdayDelay)
{
    if (weekdayDelay >= 1 && weekdayDelay <= 7)
        return date.addDays((weekdayDelay - weekdayNumber(date) + 7) % 7);
    if (weekdayDelay >= 8 && weekdayDelay <= 38) {
        const int day = weekdayDelay - 7;
        // Every day of the month from 1 to 31 comes round within two months.
        for (QDate candidate = date; candidate <= date.addMonths(2); candidate = candidate.addDays(1)) {
            if (candidate.day() == day)
                return candidate;
        }
    }
    return date;
}

FollowUpStep AdvanceFollowUp(const std::vector<std::shared_ptr<FollowUpMail>> &messages, int sentPosition,
                             const QDate &currentNextDate, const QDate &today, bool repeatSequence)
{
    const int count = int(messages.size());
    FollowUpStep step;
    if (sentPosition >= count) {
        if (repeatSequence && count > 0) {
            step.progress = 0;
            step.nextDate = today.addDays(messages.front()->MsgInterval);
        } else {
            step.progress = count;
            step.nextDate = currentNextDate;
        }
    } else {
        step.progress = sentPosition;
        step.nextDate = today.addDays(messages[sentPosition]->MsgInterval);
    }
    // The message that comes next may wait for a weekday or a day of the month.
    if (step.progress < count)
        step.nextDate = DelayedMailingDate(step.nextDate, messages[step.progress]->WeekdayDelay);
    return step;
}
