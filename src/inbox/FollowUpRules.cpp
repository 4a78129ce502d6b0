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

namespace {

// A read progress as it was stored: its type matters to the check that nobody changed
// the record meanwhile.
QByteArray encodeRead(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return "-";
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UInt:
        return "i" + QByteArray::number(value.toLongLong());
    case QMetaType::Double:
        return "d" + QByteArray::number(value.toDouble(), 'g', 17);
    default:
        return "s" + value.toString().toUtf8().toPercentEncoding();
    }
}

std::optional<QVariant> decodeRead(const QByteArray &text)
{
    bool ok = true;
    if (text == "-")
        return QVariant();
    if (text.startsWith('i')) {
        const qlonglong n = text.mid(1).toLongLong(&ok);
        return ok ? std::optional(QVariant(n)) : std::nullopt;
    }
    if (text.startsWith('d')) {
        const double n = text.mid(1).toDouble(&ok);
        return ok ? std::optional(QVariant(n)) : std::nullopt;
    }
    if (text.startsWith('s'))
        return QVariant(QString::fromUtf8(QByteArray::fromPercentEncoding(text.mid(1))));
    return std::nullopt;
}

} // namespace

QByteArray EncodeStagedRun(const StagedRun &run)
{
    QByteArray out;
    out.reserve(qsizetype(64 + run.records.size() * 48));
    out += "run\t" + QByteArray::number(run.campaign) + '\t' + QByteArray::number(run.message) + '\t'
         + QByteArray::number(run.position) + '\t' + run.today.toString(Qt::ISODate).toLatin1() + '\t'
         + QByteArray::number(qint64(run.records.size())) + '\n';
    for (const StagedAdvance &r : run.records) {
        out += QByteArray::number(r.position) + '\t' + encodeRead(r.readProgress) + '\t' + QByteArray::number(r.progress) + '\t'
             + r.nextDate.toString(Qt::ISODate).toLatin1() + '\t' + r.address.toUtf8().toPercentEncoding() + '\n';
    }
    return out;
}

std::optional<StagedRun> DecodeStagedRun(const QByteArray &data)
{
    const QList<QByteArray> lines = data.split('\n');
    if (lines.isEmpty())
        return std::nullopt;
    const QList<QByteArray> head = lines.first().split('\t');
    if (head.size() != 6 || head[0] != "run")
        return std::nullopt;
    StagedRun run;
    bool ok[4] = {};
    run.campaign = head[1].toInt(&ok[0]);
    run.message = head[2].toInt(&ok[1]);
    run.position = head[3].toInt(&ok[2]);
    run.today = QDate::fromString(QString::fromLatin1(head[4]), Qt::ISODate);
    const qint64 count = head[5].toLongLong(&ok[3]);
    // Every record line ends with a line break: a record cut short is no record.
    if (!ok[0] || !ok[1] || !ok[2] || !ok[3] || !run.today.isValid() || count < 0 || lines.size() != count + 2
        || !lines.last().isEmpty())
        return std::nullopt;
    run.records.reserve(size_t(count));
    for (qint64 i = 1; i <= count; ++i) {
        const QList<QByteArray> f = lines[i].split('\t');
        if (f.size() != 5)
            return std::nullopt;
        StagedAdvance r;
        bool positionOk = false, progressOk = false;
        r.position = f[0].toInt(&positionOk);
        const auto read = decodeRead(f[1]);
        r.progress = f[2].toInt(&progressOk);
        r.nextDate = QDate::fromString(QString::fromLatin1(f[3]), Qt::ISODate);
        r.address = QString::fromUtf8(QByteArray::fromPercentEncoding(f[4]));
        if (!positionOk || !progressOk || !read || (!f[3].isEmpty() && !r.nextDate.isValid()))
            return std::nullopt;
        r.readProgress = *read;
        run.records.push_back(std::move(r));
    }
    return run;
}
