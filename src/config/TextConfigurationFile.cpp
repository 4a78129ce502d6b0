/*
 * Reads and writes the text form of all campaigns as a Windows-1252 file. There is one field table
 * for each record kind: campaign, follow-up message and mailing. The same table drives both
 * directions. Reader::record walks it and passes over entries newer than the file's version, while
 * writeRecord writes every entry. The first line gives the version, and rulesFor turns it into
 * VersionRules: comma-separated values or whole lines, body line breaks, quote unescaping and
 * keying by name. After its fields, each campaign holds its table list, messages, mailings and
 * form-handler values, each section closed by a fixed marker. The first error stops reading, and
 * the campaigns read before it are kept.
 */
#include "config/TextConfigurationFile.h"

#include "core/Secrets.h"
#include "core/Windows1252.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QSaveFile>

#include <cmath>
#include <vector>

namespace {

// Used as `since` for entries that every version carries, so the version check never skips them.
constexpr int kAll = 0;  // a value every version carries

// Written after a campaign's fields. When reading, the value in that place is skipped without its
// text being compared.
const QString kTableListMarker = QStringLiteral("****lEntry*DTB*TABLE*LIST****");
const QString kMessages = QStringLiteral("Messages");
// The start markers of messages and mailings are only written. The reader takes whatever value
// begins a record as its start and checks only for the end markers.
const QString kMessageStart = QStringLiteral("****Msg*Name****");
const QString kEndOfMessages = QStringLiteral("****End*Of*Messages***");
const QString kMailings = QStringLiteral("Mailings");
const QString kMailingStart = QStringLiteral("****Mailing*Name****");
const QString kEndOfMailings = QStringLiteral("****End*Of*Mailings***");
// Also skipped unchecked when reading, like the campaign's end marker.
const QString kFormHandler = QStringLiteral("***Form***Handler***");
const QString kEndOfFormKeys = QStringLiteral("***END*FORM*HANDLER*KEYS***");
const QString kEndOfFormVariables = QStringLiteral("***END*FORM*HANDLER*VARS***");
const QString kEndOfCampaign = QStringLiteral("****End*Of*lEntry***");
// Every written line ends in CR LF, and so does each body line that is read with line breaks.
const QString kCrLf = QStringLiteral("\r\n");

// Bodies escape the double quote as the character of code 223.
constexpr QChar kQuote(0x22);
// ß, whose code is 223, stands in for the double quote.
constexpr QChar kQuoteEscape(0x00DF);

// Where in which file, so that the user can find the place.
QString at(int line, const QString &source)
{
    return source.isEmpty() ? QStringLiteral(" (line %1)").arg(line)
                            : QStringLiteral(" (line %1 of '%2')").arg(line).arg(source);
}

ErrorInfo pastEnd(int line, const QString &source)
{
    // Raised when the text runs out while a value is still expected.
    return {62, QStringLiteral("Input past end of file") + at(line, source)};
}

ErrorInfo typeMismatch(int line, const QString &value, const QString &source)
{
    return {13, QStringLiteral("Type mismatch: \"%1\"").arg(value) + at(line, source)};
}

ErrorInfo duplicateKey(int line, const QString &key, const QString &source)
{
    // Only names can repeat: running-number keys never clash. An empty name is added with no key,
    // so repeated empty names are not an error.
    return {457, QStringLiteral("This key is already associated with an element of this collection: \"%1\"").arg(key)
                     + at(line, source)};
}

// ---- the field tables -------------------------------------------------------------

enum class Kind { Text, Flag, Number, Secret, Blank, Marker, Body, Date };

// One value of the layout. `since` is the first version that carries it; a table for a
// version is the entries with since <= version.
template <typename T>
struct Field {
    int since = kAll;
    Kind kind = Kind::Text;
    // Text, Secret and Body entries go through this member. The other kinds use the member that
    // matches their kind, and Marker and Blank use none.
    QString T::*text = nullptr;
    bool T::*flag = nullptr;
    int T::*number = nullptr;
    QDateTime T::*date = nullptr;
    QString marker;      // the marker written (Marker), or the marker that ends a body (Body)
};

// The base of the helpers below. Each helper sets the kind and the one member pointer its kind
// uses.
template <typename T>
Field<T> field(int since, Kind kind)
{
    Field<T> f;
    f.since = since;
    f.kind = kind;
    return f;
}
template <typename T> Field<T> text(int since, QString T::*m) { auto f = field<T>(since, Kind::Text); f.text = m; return f; }
template <typename T> Field<T> secret(int since, QString T::*m) { auto f = field<T>(since, Kind::Secret); f.text = m; return f; }
template <typename T> Field<T> flag(int since, bool T::*m) { auto f = field<T>(since, Kind::Flag); f.flag = m; return f; }
template <typename T> Field<T> number(int since, int T::*m) { auto f = field<T>(since, Kind::Number); f.number = m; return f; }
template <typename T> Field<T> date(int since, QDateTime T::*m) { auto f = field<T>(since, Kind::Date); f.date = m; return f; }
// A value that is read and thrown away, and written as an empty line.
template <typename T> Field<T> blank(int since) { return field<T>(since, Kind::Blank); }
// A fixed label line. It is written as given and skipped without a check when read.
template <typename T> Field<T> marker(int since, const char *m)
{
    auto f = field<T>(since, Kind::Marker);
    f.marker = QString::fromLatin1(m);
    return f;
}
// Bodies exist in every version. A body takes any number of values up to its end marker, which the
// body consumes. That is why the tables list no separate marker after a body.
template <typename T> Field<T> body(QString T::*m, const char *end)
{
    auto f = field<T>(kAll, Kind::Body);
    f.text = m;
    f.marker = QString::fromLatin1(end);
    return f;
}

using C = FollowUpList;
using M = FollowUpMail;
using G = KSTMailing;

// Lines 1 to 70 of a campaign in version "66".
const std::vector<Field<C>> &campaignLayout()
{
    // The order here is the file order. Entries are not sorted by version: each one is checked on
    // its own. The six blanks are read from version 52 on and written as empty lines. Entries from
    // 66 are read only from newest-version files.
    static const std::vector<Field<C>> layout = {
        text(kAll, &C::ListName), text(kAll, &C::Package), text(kAll, &C::DatabaseFile),
        text(kAll, &C::DatabaseTable), text(kAll, &C::DatabasePassword), text(kAll, &C::DatabaseType),
        text(kAll, &C::queries), text(kAll, &C::FollowUpAddress), text(kAll, &C::FollowUpProgress),
        text(kAll, &C::NextFollowUp), flag(kAll, &C::UseNegativeList), text(kAll, &C::SubjectToSubscribe),
        text(kAll, &C::SubjectToUnsubscribe), text(kAll, &C::SubscribeMessageKeywords),
        text(kAll, &C::SubscribeToLine), text(kAll, &C::UnsubscribeMessageKeywords),
        text(kAll, &C::UnsubscribeToLine),
        blank<C>(52), blank<C>(52), blank<C>(52), blank<C>(52), blank<C>(52), blank<C>(52),
        flag(53, &C::UseDoubleOptIn),
        text(63, &C::UpdateKey), text(63, &C::UpdateMessageKeywords), text(63, &C::UpdateToLine),
        text(63, &C::UpdateSubject),
        text(60, &C::RSSCategory), text(60, &C::RSSDescription), text(60, &C::RSSHomepage),
        text(60, &C::RSSTitle), text(60, &C::RSSURL),
        flag(kAll, &C::DeleteEmails), flag(51, &C::UseDirectDelivery), flag(kAll, &C::RepeatFUSequence),
        text(kAll, &C::MAPIProfile),
        secret(kAll, &C::pop3Pwd), text(kAll, &C::pop3Server), number(kAll, &C::POP3Timeout),
        text(kAll, &C::pop3User), flag(kAll, &C::ReceiveMAPI), flag(kAll, &C::SendMAPI),
        flag(kAll, &C::SendOutlook), text(kAll, &C::SendOutlookFolder), text(kAll, &C::SmtpEncoding),
        text(kAll, &C::SmtpEmailAddress), text(kAll, &C::SmtpReplyAddress), text(kAll, &C::SMTPServer),
        text(kAll, &C::SmtpUser), secret(kAll, &C::SmtpPwd),
        // The user line comes before the server line: files of this version were
        // written that way, so they are read that way.
        text(66, &C::SmtpPopUser), text(66, &C::SmtpPopServer), secret(66, &C::SmtpPopPassword),
        flag(kAll, &C::VerifyPop), flag(kAll, &C::UseDefaultEmail), flag(kAll, &C::UseDefaultEmailDelivery),
        flag(kAll, &C::UsePop3), flag(kAll, &C::usesmtp), flag(kAll, &C::useOutlook),
        text(kAll, &C::OutlookInboxFolder),
        flag(66, &C::useEudora), flag(66, &C::SendEudora), text(66, &C::EudoraInboxFolder),
        flag(66, &C::useSkyvern), text(66, &C::SkyvernEmail), text(66, &C::SkyvernUser),
        text(66, &C::SkyvernPwd),
        text(kAll, &C::DefaultValues), flag(65, &C::AllowDuplicates),
    };
    return layout;
}

// A follow-up message after its "****Msg*Name****" line.
const std::vector<Field<M>> &messageLayout()
{
    // In version 66 files, the EPDID marker and TMKLogfileID come between the stationary marker
    // and the stationary value. The two bodies run to the plain-text and interval markers.
    static const std::vector<Field<M>> layout = {
        text<M>(kAll, &M::MsgName),
        marker<M>(kAll, "****Msg*Subject****"), text<M>(kAll, &M::MsgSubject),
        marker<M>(kAll, "****Msg*Stationary****"),
        marker<M>(66, "****EPDID****"), text<M>(66, &M::TMKLogfileID),
        text<M>(kAll, &M::MsgStationary),
        marker<M>(kAll, "****Msg*Body****"),
        body<M>(&M::MsgBody, "****Msg*PlainText****"),
        body<M>(&M::MsgPlainText, "****Msg*Interval****"),
        number<M>(kAll, &M::MsgInterval),
        marker<M>(kAll, "****Msg*Importance****"), number<M>(kAll, &M::Importance),
        marker<M>(51, "****Msg*Query****"), text<M>(51, &M::Query),
        marker<M>(61, "****Msg*Survey****"), blank<M>(61),
        marker<M>(kAll, "****Msg*Delay****"), number<M>(kAll, &M::WeekdayDelay),
        marker<M>(kAll, "****Msg*ToLine****"), text<M>(kAll, &M::MsgToLine),
        marker<M>(52, "****Msg*From****"), text<M>(52, &M::MsgFrom),
        marker<M>(kAll, "****Msg*Attachments****"), text<M>(kAll, &M::MsgAttachments),
    };
    return layout;
}

// A mailing after its "****Mailing*Name****" line.
const std::vector<Field<G>> &mailingLayout()
{
    // CreatedOn is the only date. The delivery date and time stay text, in the formats the
    // delivery choices gave them. The importance label is the same one the message table uses.
    static const std::vector<Field<G>> layout = {
        text<G>(kAll, &G::MailingName),
        marker<G>(kAll, "****Mailing*Subject****"), text<G>(kAll, &G::MsgSubject),
        marker<G>(kAll, "****Mailing*Stationary****"), text<G>(kAll, &G::MsgStationary),
        marker<G>(kAll, "****Mailing*Body****"),
        body<G>(&G::MsgBody, "****Mailing*PlainText****"),
        body<G>(&G::MsgPlainText, "****Mailing*Interval****"),
        number<G>(kAll, &G::MsgInterval),
        marker<G>(kAll, "****Msg*Importance****"), number<G>(kAll, &G::Importance),
        marker<G>(kAll, "****Mailing*Delay****"), number<G>(kAll, &G::WeekdayDelay),
        marker<G>(kAll, "****Mailing*ToLine****"), text<G>(kAll, &G::MsgToLine),
        marker<G>(kAll, "****Mailing*Attachments****"), text<G>(kAll, &G::MsgAttachments),
        marker<G>(kAll, "****Mailing*Creation*Date****"), date<G>(kAll, &G::CreatedOn),
        marker<G>(kAll, "****Mailing*Delivery*Date****"), text<G>(kAll, &G::deliveryDate),
        marker<G>(kAll, "****Mailing*Delivery*Time****"), text<G>(kAll, &G::deliveryTime),
        marker<G>(kAll, "****Mailing*Has*Been*Delivered****"), flag<G>(kAll, &G::HasBeenDelivered),
        marker<G>(kAll, "****Mailing*Logfile****"), text<G>(kAll, &G::Logfile),
        marker<G>(66, "****EPDID****"), text<G>(66, &G::TMKLogfile),
        marker<G>(62, "****Mailing*Allow*Duplicates****"), flag<G>(62, &G::AllowDuplicates),
        marker<G>(60, "****RSS*Title****"), text<G>(60, &G::RSSTitle),
        marker<G>(60, "****RSS*URL****"), text<G>(60, &G::RSSURL),
        marker<G>(60, "****RSS*Description****"), text<G>(60, &G::RSSDescription),
        marker<G>(kAll, "****Mailing*Query****"), text<G>(kAll, &G::Query),
        marker<G>(61, "****Mailing*Survey****"), blank<G>(61),
        marker<G>(kAll, "****Mailing*Status****"), text<G>(kAll, &G::Status),
        marker<G>(kAll, "****Mailing*NegativeSelectionMode****"), flag<G>(kAll, &G::NegativeSelectionMode),
        marker<G>(kAll, "****Mailing*SelectedAddresses****"), text<G>(kAll, &G::SelectedAddresses),
    };
    return layout;
}

// How each version differs beyond its field tables.
struct VersionRules {
    // Defaults describe the newest version. rulesFor changes them only for the listed older
    // versions.
    int version = kNewestTextConfigurationVersion;
    bool byValue = false;                // "50" to "63": comma-separated values, not lines
    bool messageBodyLineBreaks = true;   // each body line followed by CR LF
    bool mailingBodyLineBreaks = true;
    bool unescapesQuotes = true;         // ß stands for a double quote in bodies
    bool keyedByName = false;            // campaigns, messages, mailings under their names
};

std::optional<VersionRules> rulesFor(const QString &versionText)
{
    static const QList<int> older = {50, 51, 52, 53, 60, 61, 62, 63, 64, 65};
    bool ok = false;
    const int number = versionText.toInt(&ok);
    VersionRules rules;
    // Text that does not parse as a number, or a version not in the list, is read as the newest
    // layout. Versions 25 to 29 are refused.
    if (!ok || !older.contains(number)) {
        if (ok && number >= 25 && number <= 29)
            return std::nullopt;
        return rules;   // the newest version, as is any text this program does not know
    }
    rules.version = number;
    // For "61": values separated by commas, no line breaks in either body. For "64": whole lines,
    // with line breaks in both bodies.
    rules.byValue = number <= 63;
    rules.messageBodyLineBreaks = number >= 62;
    rules.mailingBodyLineBreaks = number >= 64;
    // Older versions kept "ß" as it is: only the newest layout escapes quotes with it.
    rules.unescapesQuotes = false;
    // Older files key records by name, so a repeated name stops the reading.
    rules.keyedByName = true;
    return rules;
}

// ---- reading ----------------------------------------------------------------------

// The values of a file: whole lines, or (older versions) values as the older program's
// input statement split them: blanks before a value skipped, a quoted value running to
// the next quote, any other value ending at a comma or the line end.
class ValueSource
{
public:
    // The text is held by reference, so it must outlive the source. start is the offset just after
    // the version line, and line is the number of the line at that offset.
    ValueSource(const QString &text, qsizetype start, bool byValue, int line)
        : m_text(text), m_pos(start), m_byValue(byValue), m_line(line) {}

    int line() const { return m_line; }
    // The line a value was expected on once the file has ended.
    int lineAfterEnd() const
    {
        // m_line rises only at line feeds. If the text ends in a line feed, m_line already names
        // the line after it. Otherwise the last line was just read, and the next value would have
        // been on the line after: with m_line at 40 the result is 41.
        return m_text.isEmpty() || m_text.endsWith(QLatin1Char('\n')) ? m_line : m_line + 1;
    }

    // Nothing but blanks and line ends remains.
    bool atEnd() const
    {
        // Decides whether another campaign follows. Trailing blanks and blank lines do not start
        // one.
        for (qsizetype i = m_pos; i < m_text.size(); ++i) {
            const QChar c = m_text.at(i);
            if (c != QLatin1Char(' ') && c != QLatin1Char('\t') && c != QLatin1Char('\r') && c != QLatin1Char('\n'))
                return false;
        }
        return true;
    }

    std::optional<QString> next()
    {
        // A line feed at the very end leaves no further value, so a final empty line is not
        // returned as a value.
        if (m_pos >= m_text.size())
            return std::nullopt;
        return m_byValue ? nextValue() : nextLine();
    }

private:
    QString nextLine()
    {
        // A CR before the LF is dropped, so CR LF and LF files read alike. The last line may lack
        // an LF.
        qsizetype end = m_text.indexOf(QLatin1Char('\n'), m_pos);
        const qsizetype after = end < 0 ? m_text.size() : end + 1;
        if (end < 0)
            end = m_text.size();
        QString line = m_text.mid(m_pos, end - m_pos);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        advanceTo(after);
        return line;
    }

    QString nextValue()
    {
        // Leading spaces and tabs are skipped in both branches below.
        while (m_pos < m_text.size() && (m_text.at(m_pos) == QLatin1Char(' ') || m_text.at(m_pos) == QLatin1Char('\t')))
            ++m_pos;
        // A quoted value keeps its commas and blanks, and may run across line ends. If there is no
        // closing quote it runs to the end of the text.
        if (m_pos < m_text.size() && m_text.at(m_pos) == kQuote) {
            const qsizetype close = m_text.indexOf(kQuote, m_pos + 1);
            const qsizetype end = close < 0 ? m_text.size() : close;
            const QString value = m_text.mid(m_pos + 1, end - m_pos - 1);
            advanceTo(end < m_text.size() ? end + 1 : end);
            // Whatever stands between the closing quote and the separator is dropped.
            qsizetype sep = m_pos;
            while (sep < m_text.size() && m_text.at(sep) != QLatin1Char(',') && m_text.at(sep) != QLatin1Char('\n'))
                ++sep;
            advanceTo(sep < m_text.size() ? sep + 1 : sep);
            return value;
        }
        qsizetype end = m_pos;
        // An unquoted value ends at a comma or LF, and trailing CR, spaces and tabs are cut. For
        // example, "  12 ,True" gives "12" and then "True".
        while (end < m_text.size() && m_text.at(end) != QLatin1Char(',') && m_text.at(end) != QLatin1Char('\n'))
            ++end;
        QString value = m_text.mid(m_pos, end - m_pos);
        while (!value.isEmpty() && (value.back() == QLatin1Char('\r') || value.back() == QLatin1Char(' ')
                                    || value.back() == QLatin1Char('\t')))
            value.chop(1);
        // The comma or LF that ended the value is consumed too.
        advanceTo(end < m_text.size() ? end + 1 : end);
        return value;
    }

    void advanceTo(qsizetype pos)
    {
        // Lines are counted from the LFs passed over, so m_line stays right however much one value
        // consumed.
        for (qsizetype i = m_pos; i < pos; ++i) {
            if (m_text.at(i) == QLatin1Char('\n'))
                ++m_line;
        }
        m_pos = pos;
    }

    const QString &m_text;
    qsizetype m_pos;
    bool m_byValue;
    int m_line;
};

class Reader
{
public:
    // Reading stops at the first error. Once error is set, every later value() fails, and each
    // caller returns at once.
    Reader(ValueSource &source, const VersionRules &rules, const QString &sourceName)
        : m_in(source), m_rules(rules), m_sourceName(sourceName) {}

    std::optional<ErrorInfo> error;
    int campaignLine = 0;   // where the campaign read last begins

    bool value(QString &out)
    {
        if (error)
            return false;
        // Remembered so that a type mismatch names the line its value started on, not where
        // reading stands now.
        m_valueLine = m_in.line();
        if (auto v = m_in.next()) {
            out = *v;
            return true;
        }
        error = pastEnd(m_in.lineAfterEnd(), m_sourceName);
        return false;
    }

    bool skip()
    {
        QString ignored;
        return value(ignored);
    }

    // Values up to the end marker (consumed), as list items.
    bool itemsUntil(const QString &end, QStringList &items)
    {
        // The end marker is matched after trimming, while the items keep their blanks. If the
        // values run out before the marker, the past-end error is set.
        QString v;
        while (value(v)) {
            if (v.trimmed() == end)
                return true;
            items << v;
        }
        return false;
    }

    bool bodyUntil(const QString &end, bool lineBreaks, QString &out)
    {
        QStringList lines;
        if (!itemsUntil(end, lines))
            return false;
        out.clear();
        // The lines are joined. With lineBreaks, each line gets CR LF: the lines "a" and "b"
        // become "a\r\nb\r\n". Without it they become "ab".
        for (QString line : lines) {
            if (m_rules.unescapesQuotes)
                line.replace(kQuoteEscape, kQuote);
            out += line;
            if (lineBreaks)
                out += kCrLf;
        }
        return true;
    }

    bool flagValue(const QString &text, bool &out)
    {
        // Accepted are true or #true#, and false, #false# or empty, in any letter case, plus any
        // number, with non-zero meaning true. "-1" is true, "0" is false, and "yes" is a type
        // mismatch.
        const QString t = text.trimmed().toLower();
        if (t == QLatin1String("true") || t == QLatin1String("#true#")) {
            out = true;
        } else if (t.isEmpty() || t == QLatin1String("false") || t == QLatin1String("#false#")) {
            out = false;
        } else {
            bool ok = false;
            const double n = t.toDouble(&ok);
            if (!ok) {
                error = typeMismatch(m_valueLine, text, m_sourceName);
                return false;
            }
            out = n != 0;
        }
        return true;
    }

    bool numberValue(const QString &text, int &out)
    {
        const QString t = text.trimmed();
        // An empty value reads as 0 rather than as a mismatch.
        if (t.isEmpty()) {
            out = 0;
            return true;
        }
        bool ok = false;
        const double n = t.toDouble(&ok);
        // Text, and numbers outside the int range, are a mismatch. Anything else is rounded to the
        // nearest integer, halves away from zero: "2.5" gives 3 and "-2.5" gives -3.
        if (!ok || n < -2147483648.0 || n > 2147483647.0) {
            error = typeMismatch(m_valueLine, text, m_sourceName);
            return false;
        }
        out = static_cast<int>(std::lround(n));
        return true;
    }

    template <typename T>
    bool record(T &target, const std::vector<Field<T>> &layout, bool bodyLineBreaks)
    {
        // An entry newer than the file's version is passed over, and the target's member keeps the
        // value it had.
        for (const Field<T> &field : layout) {
            if (field.since > m_rules.version)
                continue;
            QString v;
            switch (field.kind) {
            // A body reads up to its own end marker and consumes it.
            case Kind::Body:
                if (!bodyUntil(field.marker, bodyLineBreaks, target.*(field.text)))
                    return false;
                continue;
            case Kind::Marker:
            // Markers and blanks use up one value each, without a look at their text.
            case Kind::Blank:
                if (!skip())
                    return false;
                continue;
            default:
                break;
            }
            if (!value(v))
                return false;
            switch (field.kind) {
            case Kind::Text: target.*(field.text) = v; break;
            case Kind::Secret: target.*(field.text) = DecodePassword(v); break;
            case Kind::Flag: if (!flagValue(v, target.*(field.flag))) return false; break;
            case Kind::Number: if (!numberValue(v, target.*(field.number))) return false; break;
            // A date that matches no format becomes an invalid QDateTime, not an error.
            case Kind::Date: target.*(field.date) = dateValue(v); break;
            default: break;
            }
        }
        return true;
    }

    // A key for the collection: the name in older versions (taken names stop the
    // reading), else prefix + running number.
    template <typename T>
    bool add(KeyedCollection<T> &collection, std::shared_ptr<T> item, const QString &name, const QString &prefix,
             int line)
    {
        // In a newest-version campaign, the third message gets the key "FU3". In older versions it
        // gets its MsgName.
        const QString key = m_rules.keyedByName ? name : prefix + QString::number(collection.Count() + 1);
        // Add refuses only a non-empty key that is already present.
        if (!collection.Add(std::move(item), key)) {
            error = duplicateKey(line, key, m_sourceName);
            return false;
        }
        return true;
    }

    std::shared_ptr<FollowUpList> campaign()
    {
        auto c = std::make_shared<FollowUpList>();
        // Where the campaign begins, kept for an error about a repeated campaign name.
        campaignLine = m_in.line();
        if (!record(*c, campaignLayout(), false))
            return nullptr;
        // Files before 63 have no update subject, so it is made from the list name: "News" gives
        // "Update News".
        if (m_rules.version < 63)
            c->UpdateSubject = QStringLiteral("Update ") + c->ListName;
        // AllowDuplicates gives mode 1, else 0. The duplicate field is the follow-up address
        // column.
        c->HandleDuplicateMode = c->AllowDuplicates ? 1 : 0;
        c->HandleDuplicateField = c->FollowUpAddress;

        // Skips the table-list marker, then collects table names up to the "Messages" line.
        if (!skip() || !itemsUntil(kMessages, c->DatabaseTableList))
            return nullptr;

        QString v;
        int position = 0;
        // Each value here is a message's start marker, taken without a check. The end marker stops
        // the loop. A failed value stops it as well, with error set.
        while (value(v) && v.trimmed() != kEndOfMessages) {
            auto message = std::make_shared<FollowUpMail>();
            const int line = m_in.line();
            if (!record(*message, messageLayout(), m_rules.messageBodyLineBreaks))
                return nullptr;
            // Position is the 1-based order in the file. The file itself does not store it.
            message->Position = ++position;
            if (!add(c->mCol, message, message->MsgName, QStringLiteral("FU"), line))
                return nullptr;
        }
        if (!skip())  // "Mailings"
            return nullptr;
        while (value(v) && v.trimmed() != kEndOfMailings) {
            auto mailing = std::make_shared<KSTMailing>();
            const int line = m_in.line();
            if (!record(*mailing, mailingLayout(), m_rules.mailingBodyLineBreaks))
                return nullptr;
            if (!add(c->mMailings, mailing, mailing->MailingName, QStringLiteral("Msg"), line))
                return nullptr;
        }
        // Stops here if the mailing loop ended on a failed value rather than on its end marker.
        if (error || !skip())  // the form-handler marker
            return nullptr;
        // The delimiter comes first, then the activation flag, then the keys and the variables,
        // each up to its own end marker.
        if (!value(c->FormHandler.Delimiter) || !value(v) || !flagValue(v, c->FormHandler.isActivated))
            return nullptr;
        if (!itemsUntil(kEndOfFormKeys, c->FormHandler.theKeys)
            || !itemsUntil(kEndOfFormVariables, c->FormHandler.theVariables))
            return nullptr;
        if (!skip())  // the campaign's end marker
            return nullptr;
        return c;
    }

    static QDateTime dateValue(const QString &text)
    {
        const QString t = text.trimmed();
        if (t.isEmpty())
            return {};
        // ISO is tried first, then each format in turn until one gives a valid time. The C locale
        // makes AM and PM match in English whatever the system locale.
        QDateTime when = QDateTime::fromString(t, Qt::ISODate);
        static const char *const formats[] = {
            "yyyy-MM-dd HH:mm:ss", "M/d/yyyy h:mm:ss AP", "M/d/yyyy H:mm:ss", "M/d/yyyy h:mm AP",
            "M/d/yyyy", "d.M.yyyy H:mm:ss", "d.M.yyyy", "yyyy-MM-dd"};
        for (const char *format : formats) {
            if (when.isValid())
                break;
            when = QLocale::c().toDateTime(t, QString::fromLatin1(format));
        }
        return when;
    }

    bool atEnd() const { return m_in.atEnd(); }

private:
    ValueSource &m_in;
    const VersionRules &m_rules;
    QString m_sourceName;
    int m_valueLine = 0;   // where the value read last begins
};

// ---- writing ----------------------------------------------------------------------

// The format has one value per line: a line break inside a value would shift every
// value after it.
QString oneLine(const QString &value)
{
    // "a\r\nb" becomes "a b": a CR LF pair counts as one break.
    static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
    QString v = value;
    return v.replace(breaks, QStringLiteral(" "));
}

void writeLine(QString &out, const QString &value)
{
    out += oneLine(value);
    out += kCrLf;
}

void writeBody(QString &out, const QString &body)
{
    static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
    // An empty body writes no lines, so only its end marker follows.
    if (body.isEmpty())
        return;
    QStringList lines = body.split(breaks);
    // Without this, a body that ends in a break would write an extra empty line. "a\r\nb\r\n" is
    // written as "a" and "b", and reading with line breaks gives back "a\r\nb\r\n".
    if (lines.last().isEmpty())
        lines.removeLast();
    for (QString line : lines) {
        // "ß" itself would read back as a quote, so it goes as its reference.
        line.replace(kQuoteEscape, QStringLiteral("&#223;"));
        // Quotes become ß only after any ß already there has been replaced, so the reader cannot
        // mistake one for the other. The two steps must stay in this order.
        line.replace(kQuote, kQuoteEscape);
        out += line;
        out += kCrLf;
    }
}

// The filler characters of an encoded password (codes 50 to 150) were bytes of the file;
// 128 to 150 are the code page's characters of those bytes.
QString encodedPassword(const QString &password)
{
    // Characters 0x80 to 0x9F are replaced by the code page's character for that byte value. The
    // Windows-1252 encoding of the whole file then writes them as those bytes.
    QString encoded = EncodePassword(password);
    for (QChar &c : encoded) {
        if (c.unicode() >= 0x80 && c.unicode() <= 0x9f)
            c = DecodeWindows1252(QByteArray(1, static_cast<char>(c.unicode()))).at(0);
    }
    return encoded;
}

QString flagText(bool value)
{
    // Flags are written as True or False. The reader also accepts numbers and #true#.
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

template <typename T>
void writeRecord(QString &out, const T &source, const std::vector<Field<T>> &layout)
{
    // Unlike reading, no entry is skipped for version. Output always has the newest layout,
    // matching the version line written first.
    for (const Field<T> &field : layout) {
        switch (field.kind) {
        case Kind::Text: writeLine(out, source.*(field.text)); break;
        case Kind::Secret: writeLine(out, encodedPassword(source.*(field.text))); break;
        case Kind::Flag: writeLine(out, flagText(source.*(field.flag))); break;
        case Kind::Number: writeLine(out, QString::number(source.*(field.number))); break;
        case Kind::Date:
            // An invalid date is written as an empty line, which dateValue reads back as invalid.
            writeLine(out, (source.*(field.date)).isValid()
                               ? (source.*(field.date)).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString());
            break;
        case Kind::Blank: writeLine(out, QString()); break;
        case Kind::Marker: writeLine(out, field.marker); break;
        case Kind::Body:
            writeBody(out, source.*(field.text));
            // The body's end marker follows it on a line of its own.
            writeLine(out, field.marker);
            break;
        }
    }
}

} // namespace

TextConfigurationRead ReadTextConfiguration(const QByteArray &bytes, const QString &sourceName)
{
    TextConfigurationRead result;
    // The whole file is decoded before parsing, so lines and values are found in the decoded text.
    const QString text = DecodeWindows1252(bytes);
    qsizetype lineEnd = text.indexOf(QLatin1Char('\n'));
    // Only the first line, trimmed, is the version text. A file without a line feed is all
    // version.
    result.version = text.left(lineEnd < 0 ? text.size() : lineEnd).trimmed();
    // An empty file is no configuration without campaigns: it was cut short.
    if (result.version.isEmpty()) {
        result.error = ErrorInfo{3170, QStringLiteral("The file has no version line") + at(1, sourceName)};
        return result;
    }
    const std::optional<VersionRules> rules = rulesFor(result.version);
    // Refused outright: only versions 25 to 29 give no rules.
    if (!rules) {
        result.error = ErrorInfo{3170, QStringLiteral("Configuration files of version %1 are too old to be read.")
                                           .arg(result.version)};
        return result;
    }
    ValueSource source(text, lineEnd < 0 ? text.size() : lineEnd + 1, rules->byValue, 2);
    Reader reader(source, *rules, sourceName);
    // Campaigns are read until only blanks remain. A campaign that fails, or whose key is taken,
    // ends the loop, and the campaigns before it are kept.
    while (!reader.atEnd()) {
        auto campaign = reader.campaign();
        // Campaigns get the key "Acc" plus a running number, or their ListName in older versions.
        if (!campaign || !reader.add(result.campaigns, campaign, campaign->ListName, QStringLiteral("Acc"),
                                        reader.campaignLine))
            break;
    }
    // Empty when every campaign was read and added.
    result.error = reader.error;
    return result;
}

QByteArray WriteTextConfiguration(const CampaignCollection &campaigns)
{
    QString out;
    // The newest version number always comes first, since writeRecord writes every entry of every
    // table.
    writeLine(out, QString::number(kNewestTextConfigurationVersion));
    // Sections come in the order campaign() reads them, including every marker the reader only
    // skips.
    for (const auto &campaign : campaigns) {
        writeRecord(out, *campaign, campaignLayout());
        writeLine(out, kTableListMarker);
        for (const QString &item : campaign->DatabaseTableList)
            writeLine(out, item);
        writeLine(out, kMessages);
        for (const auto &message : campaign->mCol) {
            writeLine(out, kMessageStart);
            writeRecord(out, *message, messageLayout());
        }
        writeLine(out, kEndOfMessages);
        writeLine(out, kMailings);
        for (const auto &mailing : campaign->mMailings) {
            writeLine(out, kMailingStart);
            writeRecord(out, *mailing, mailingLayout());
        }
        writeLine(out, kEndOfMailings);
        writeLine(out, kFormHandler);
        writeLine(out, campaign->FormHandler.Delimiter);
        writeLine(out, flagText(campaign->FormHandler.isActivated));
        for (const QString &key : campaign->FormHandler.theKeys)
            writeLine(out, key);
        writeLine(out, kEndOfFormKeys);
        for (const QString &variable : campaign->FormHandler.theVariables)
            writeLine(out, variable);
        writeLine(out, kEndOfFormVariables);
        writeLine(out, kEndOfCampaign);
    }
    // The text is encoded to Windows-1252, the encoding ReadTextConfiguration decodes.
    return EncodeWindows1252(out);
}

std::optional<ErrorInfo> SaveTextConfiguration(const CampaignCollection &campaigns, const QString &path)
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // save leaves the old file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return ErrorInfo{75, QStringLiteral("Path/File access error: ") + file.errorString()};
    file.write(WriteTextConfiguration(campaigns));
    // A failed write makes commit fail too, and the temporary file is then discarded.
    if (!file.commit())
        return ErrorInfo{57, QStringLiteral("Device I/O error: ") + file.errorString()};
    return std::nullopt;
}
