/*
 * Implements the autoresponder rules that need no list. It puts a campaign's messages in order,
 * gives a verifier campaign its parent's mail settings, builds the condition text for due records,
 * works out a recipient's next progress and mailing date, and writes and reads a run's journal.
 * AdvanceFollowUp indexes the vector that RetrieveSortedFUList returns by progress, then calls
 * DelayedMailingDate for the message that comes next. EncodeStagedRun and DecodeStagedRun share
 * one tab-separated line format, and the value codes of StagedRunWriter::read are matched by
 * decodeRead, so a change to one side needs the same change on the other.
 */
#include "inbox/FollowUpRules.h"

#include "config/FollowUpMail.h"
#include "lists/QueryText.h"

#include <charconv>
#include <string>

namespace {

// Sunday 1 ... Saturday 7, the weekday numbers the delays are stored in.
int weekdayNumber(const QDate &date)
{
    // Qt numbers Monday 1 to Sunday 7, and the modulo turns Sunday's 7 into 0. So Sunday gives 1,
    // Monday 2, and Saturday 6 % 7 + 1 = 7.
    return date.dayOfWeek() % 7 + 1;
}

// One condition entry holds conjunction, field, operator and value, each followed by
// kConditionPartSeparator, then kConditionEnd. An empty conjunction leaves its slot for whatever
// text is put in front of the entry.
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
    // Each position from 1 to the count scans the whole list and keeps the first holder, so the
    // work grows with the square of the count. A position nobody holds adds nothing.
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
    // The parent's name is the verifier's name with the suffix cut off and the result trimmed. A
    // name without the suffix is looked up as it stands, trimmed.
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
    // The copy keeps the verifier's own messages and every setting not overwritten below. Only
    // delivery and inbox settings come from the parent.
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
    // For Outlook and Act sources the fields are named after the list: a list X uses "X
    // FollowUpProgress" and "X NextMailingDate". Any other source uses the columns the campaign
    // names.
    if (campaign.DatabaseType == kOutlookSourceName || campaign.DatabaseType == kActSourceName)
        return {campaign.ListName + QStringLiteral(" FollowUpProgress"), campaign.ListName + QStringLiteral(" NextMailingDate")};
    return {campaign.FollowUpProgress, campaign.NextFollowUp};
}

QString ConditionDateText(const QDate &date)
{
    // Month and day carry no padding, while the year is padded to four digits. Month 5, day 3,
    // year 987 gives "5/3/0987".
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
    // Every progress test is paired with every date test. Each pair is joined to the rest by OR,
    // and the first pair by kNoConjunction. Message 1 of a table list gives four terms: progress 0
    // or unset, each with a next date up to today or unset. An Act source always gives a single
    // term.
    for (const QString &progressTest : progressTests) {
        for (const QString &dateTest : dateTests)
            text += (text.isEmpty() ? kNoConjunction : or_) + progressTest + dateTest;
    }
    return text;
}

QDate DelayedMailingDate(const QDate &date, int weekdayDelay)
{
    // Counts the days forward to the delay's weekday. For a Wednesday (number 4) and delay 2
    // (Monday): (2 - 4 + 7) % 7 = 5 days. A date already on that weekday gives 0.
    if (weekdayDelay >= 1 && weekdayDelay <= 7)
        return date.addDays((weekdayDelay - weekdayNumber(date) + 7) % 7);
    if (weekdayDelay >= 8 && weekdayDelay <= 38) {
        // Delays 8 to 38 stand for days 1 to 31. The scan starts on the date itself, so a date
        // already on that day stays.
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
    // sentPosition is 1-based and the vector is 0-based, so messages[sentPosition] is the message
    // after the one sent. With three messages and message 1 sent, progress becomes 1 and the next
    // date is today plus message 2's interval.
    if (sentPosition >= count) {
        // After the last message, a repeating sequence starts over at progress 0, timed by message
        // 1's interval. Otherwise progress stays at the count and the next date is left as it was.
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

// Reverses StagedRunWriter::read. "-" is a null value, "i" and "d" prefix a number, and "s"
// prefixes percent-encoded UTF-8 text. A bad number or any other first byte makes DecodeStagedRun
// reject the run.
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

namespace {

// The journal of a run holds a line per due record, written before the job goes out:
// at 100,000 records, temporaries per field and a date formatted per line cost more than
// the selection. Each piece is appended in place instead, in the same text as before.
class StagedRunWriter
{
public:
    explicit StagedRunWriter(size_t records) { m_out.reserve(64 + records * 64); }

    void number(qint64 value)
    {
        // 24 bytes hold any qint64 in decimal, sign included.
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        m_out.append(digits, size_t(end - digits));
    }
    void put(char c) { m_out.push_back(c); }
    void put(const char *text) { m_out.append(text); }
    // ISO date, the text kept for the last date written: most records of a run share
    // their next date.
    void date(const QDate &day)
    {
        // The flag keeps the first call from matching the default QDate held before any date was
        // written. An invalid date formats as empty text.
        if (!m_lastDateValid || day != m_lastDate) {
            m_lastDate = day;
            m_lastDateValid = true;
            m_lastDateText = day.toString(Qt::ISODate).toStdString();
        }
        m_out.append(m_lastDateText);
    }
    // Percent-encoded UTF-8, every byte but the unreserved ones (letters, digits, "-._~").
    void percentEncoded(const QString &text)
    {
        // When no character is at or above 0x80, each QChar is already its UTF-8 byte, so no UTF-8
        // copy is built.
        bool ascii = true;
        for (const QChar c : text) {
            if (c.unicode() >= 0x80) {
                ascii = false;
                break;
            }
        }
        if (ascii) {
            for (const QChar c : text)
                percentByte(char(c.unicode()));
        } else {
            for (const char c : text.toUtf8())
                percentByte(c);
        }
    }
    void read(const QVariant &value)
    {
        // The read progress as stored: its type matters to the check that nobody changed
        // the record meanwhile.
        if (!value.isValid() || value.isNull()) {
            put('-');
            return;
        }
        switch (value.typeId()) {
        // Integer types become "i" plus a decimal. A double keeps 17 significant digits so it
        // reads back to the same double. Every other type, a bool included, goes as "s" plus its
        // percent-encoded text.
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::UInt:
            put('i');
            number(value.toLongLong());
            return;
        case QMetaType::Double:
            put('d');
            m_out.append(QByteArray::number(value.toDouble(), 'g', 17).toStdString());
            return;
        default:
            put('s');
            m_out.append(value.toString().toUtf8().toPercentEncoding().toStdString());
            return;
        }
    }
    QByteArray take() const { return QByteArray(m_out.data(), qsizetype(m_out.size())); }

private:
    void percentByte(char c)
    {
        // The cast to unsigned lets a UTF-8 byte such as 0xC3 index the hex digits as 12 and 3,
        // giving "%C3".
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') || byte == '-'
            || byte == '.' || byte == '_' || byte == '~') {
            m_out.push_back(c);
            return;
        }
        static constexpr char kHex[] = "0123456789ABCDEF";
        m_out.push_back('%');
        m_out.push_back(kHex[byte >> 4]);
        m_out.push_back(kHex[byte & 15]);
    }

    std::string m_out;   // grown in place; QByteArray's appends do not inline
    QDate m_lastDate;
    bool m_lastDateValid = false;
    std::string m_lastDateText;
};

} // namespace

QByteArray EncodeStagedRun(const StagedRun &run)
{
    // The head line holds "run", campaign, message, position, day and record count. Each record
    // line holds position, read progress, progress, next date and address. Every line, the last
    // included, ends with a line break.
    StagedRunWriter out(run.records.size());
    out.put("run\t");
    out.number(run.campaign);
    out.put('\t');
    out.number(run.message);
    out.put('\t');
    out.number(run.position);
    out.put('\t');
    out.date(run.today);
    out.put('\t');
    out.number(qint64(run.records.size()));
    out.put('\n');
    for (const StagedAdvance &r : run.records) {
        out.number(r.position);
        out.put('\t');
        out.read(r.readProgress);
        out.put('\t');
        out.number(r.progress);
        out.put('\t');
        out.date(r.nextDate);
        out.put('\t');
        out.percentEncoded(r.address);
        out.put('\n');
    }
    return out.take();
}

std::optional<StagedRun> DecodeStagedRun(const QByteArray &data)
{
    // A complete journal splits into the head, count record lines and one empty piece after the
    // final break, hence count + 2 pieces.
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
    // A record line without exactly five fields, or with a bad number or read code, rejects the
    // whole run. An empty date field reads as an invalid QDate, as EncodeStagedRun writes one.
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
