// The text configuration file: fixtures are built here from the file layout, one per
// version, with international values, and read, written and converted.
#include "ConfigTestSupport.h"

#include "config/CampaignStore.h"
#include "config/EmailAccountStore.h"
#include "config/EmailAccounts.h"
#include "config/TextConfigurationFile.h"
#include "core/Secrets.h"
#include "core/Windows1252.h"

#include <QDirIterator>
#include <QRandomGenerator>

namespace {

using Fields = QMap<QString, QString>;

// Gives the "True"/"False" text the layout uses for flags, so the fixtures and the field maps read
// from objects compare as plain strings.
QString yes(bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); }

// Every value of a campaign the file carries, by the name the layout gives it.
Fields describe(const FollowUpList &c)
{
    // Numbers are compared as decimal text, so a number the file leaves out is expected as "0",
    // the form a default-constructed int gives.
    const auto n = [](int v) { return QString::number(v); };
    // Keys are the layout's field names, the same ones campaignLines and expectedCampaign use. The
    // table list is joined with '|', and the form handler is flattened as
    // delimiter|flag|keys||variables; the double bar keeps keys apart from variables, as in
    // ":|True|Name:|Straße:||Prénom|Rue".
    return {
        {"ListName", c.ListName}, {"Package", c.Package}, {"DatabaseFile", c.DatabaseFile},
        {"DatabaseTable", c.DatabaseTable}, {"DatabasePassword", c.DatabasePassword},
        {"DatabaseType", c.DatabaseType}, {"queries", c.queries}, {"FollowUpAddress", c.FollowUpAddress},
        {"FollowUpProgress", c.FollowUpProgress}, {"NextFollowUp", c.NextFollowUp},
        {"UseNegativeList", yes(c.UseNegativeList)}, {"SubjectToSubscribe", c.SubjectToSubscribe},
        {"SubjectToUnsubscribe", c.SubjectToUnsubscribe}, {"SubscribeMessageKeywords", c.SubscribeMessageKeywords},
        {"SubscribeToLine", c.SubscribeToLine}, {"UnsubscribeMessageKeywords", c.UnsubscribeMessageKeywords},
        {"UnsubscribeToLine", c.UnsubscribeToLine}, {"UseDoubleOptIn", yes(c.UseDoubleOptIn)},
        {"UpdateKey", c.UpdateKey}, {"UpdateMessageKeywords", c.UpdateMessageKeywords},
        {"UpdateToLine", c.UpdateToLine}, {"UpdateSubject", c.UpdateSubject}, {"RSSCategory", c.RSSCategory},
        {"RSSDescription", c.RSSDescription}, {"RSSHomepage", c.RSSHomepage}, {"RSSTitle", c.RSSTitle},
        {"RSSURL", c.RSSURL}, {"DeleteEmails", yes(c.DeleteEmails)}, {"UseDirectDelivery", yes(c.UseDirectDelivery)},
        {"RepeatFUSequence", yes(c.RepeatFUSequence)}, {"MAPIProfile", c.MAPIProfile}, {"pop3Pwd", c.pop3Pwd},
        {"pop3Server", c.pop3Server}, {"POP3Timeout", n(c.POP3Timeout)}, {"pop3User", c.pop3User},
        {"ReceiveMAPI", yes(c.ReceiveMAPI)}, {"SendMAPI", yes(c.SendMAPI)}, {"SendOutlook", yes(c.SendOutlook)},
        {"SendOutlookFolder", c.SendOutlookFolder}, {"SmtpEncoding", c.SmtpEncoding},
        {"SmtpEmailAddress", c.SmtpEmailAddress}, {"SmtpReplyAddress", c.SmtpReplyAddress},
        {"SMTPServer", c.SMTPServer}, {"SmtpUser", c.SmtpUser}, {"SmtpPwd", c.SmtpPwd},
        {"SmtpPopUser", c.SmtpPopUser}, {"SmtpPopServer", c.SmtpPopServer}, {"SmtpPopPassword", c.SmtpPopPassword},
        {"VerifyPop", yes(c.VerifyPop)}, {"UseDefaultEmail", yes(c.UseDefaultEmail)},
        {"UseDefaultEmailDelivery", yes(c.UseDefaultEmailDelivery)}, {"UsePop3", yes(c.UsePop3)},
        {"usesmtp", yes(c.usesmtp)}, {"useOutlook", yes(c.useOutlook)}, {"OutlookInboxFolder", c.OutlookInboxFolder},
        {"useEudora", yes(c.useEudora)}, {"SendEudora", yes(c.SendEudora)}, {"EudoraInboxFolder", c.EudoraInboxFolder},
        {"useSkyvern", yes(c.useSkyvern)}, {"SkyvernEmail", c.SkyvernEmail}, {"SkyvernUser", c.SkyvernUser},
        {"SkyvernPwd", c.SkyvernPwd}, {"DefaultValues", c.DefaultValues}, {"AllowDuplicates", yes(c.AllowDuplicates)},
        {"HandleDuplicateMode", n(c.HandleDuplicateMode)}, {"HandleDuplicateField", c.HandleDuplicateField},
        {"DatabaseTableList", c.DatabaseTableList.join(QLatin1Char('|'))},
        {"FormHandler", c.FormHandler.Delimiter + QLatin1Char('|') + yes(c.FormHandler.isActivated) + QLatin1Char('|')
                            + c.FormHandler.theKeys.join(QLatin1Char('|')) + QStringLiteral("||")
                            + c.FormHandler.theVariables.join(QLatin1Char('|'))},
    };
}

// Position is included, so the version test overwrites its expected value with the message's
// 1-based place, since the fixture writes no position line.
Fields describe(const FollowUpMail &m)
{
    const auto n = [](int v) { return QString::number(v); };
    return {{"MsgName", m.MsgName}, {"MsgSubject", m.MsgSubject}, {"TMKLogfileID", m.TMKLogfileID},
            {"MsgStationary", m.MsgStationary}, {"MsgBody", m.MsgBody}, {"MsgPlainText", m.MsgPlainText},
            {"MsgInterval", n(m.MsgInterval)}, {"Importance", n(m.Importance)}, {"Query", m.Query},
            {"WeekdayDelay", n(m.WeekdayDelay)}, {"MsgToLine", m.MsgToLine}, {"MsgFrom", m.MsgFrom},
            {"MsgAttachments", m.MsgAttachments}, {"Position", n(m.Position)}};
}

// CreatedOn is formatted the way the fixture writes it, so a read-back date compares as text; a
// null date gives an empty string.
Fields describe(const KSTMailing &m)
{
    const auto n = [](int v) { return QString::number(v); };
    return {{"MailingName", m.MailingName}, {"MsgSubject", m.MsgSubject}, {"MsgStationary", m.MsgStationary},
            {"MsgBody", m.MsgBody}, {"MsgPlainText", m.MsgPlainText}, {"MsgInterval", n(m.MsgInterval)},
            {"Importance", n(m.Importance)}, {"WeekdayDelay", n(m.WeekdayDelay)}, {"MsgToLine", m.MsgToLine},
            {"MsgAttachments", m.MsgAttachments},
            {"CreatedOn", m.CreatedOn.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))},
            {"deliveryDate", m.deliveryDate}, {"deliveryTime", m.deliveryTime},
            {"HasBeenDelivered", yes(m.HasBeenDelivered)}, {"Logfile", m.Logfile}, {"TMKLogfile", m.TMKLogfile},
            {"AllowDuplicates", yes(m.AllowDuplicates)}, {"RSSTitle", m.RSSTitle}, {"RSSURL", m.RSSURL},
            {"RSSDescription", m.RSSDescription}, {"Query", m.Query}, {"Status", m.Status},
            {"NegativeSelectionMode", yes(m.NegativeSelectionMode)}, {"SelectedAddresses", m.SelectedAddresses}};
}

// ---- the fixture, line by line as version "66" lays it out ----------------------

enum class Value { Text, Secret, Flag, Number, Blank, Marker };

// One campaign line of the layout; the list index plus one is its number within the campaign
// record.
struct Entry {
    const char *field;   // nullptr for markers and empty lines
    Value kind;
    QString text;        // the value (a secret in clear; the file holds it encoded)
};

// These hold non-ASCII characters and a quote or semicolon, so the password encoding, code page
// 1252 and the comma-separated form all have to carry them unchanged.
const QString kPop3Password = QStringLiteral("p\u00f6p\u20acpw'1");
const QString kSmtpPassword = QStringLiteral("smtp\u20acpw;2");
const QString kPopBeforeSmtpPassword = QStringLiteral("popb\u20acfore'3");

// An encoded password as the file holds it: its filler characters are bytes.
QString encodedInFile(const QString &password)
{
    // The encoded form uses characters 0x80 to 0xff as raw bytes. Each one is mapped to the
    // Unicode character that code page 1252 gives that byte, so EncodeWindows1252 in bytes()
    // writes the same byte back; for example 0x80 becomes the euro sign and is written as 0x80
    // again.
    QString encoded = EncodePassword(password);
    // Characters below 0x80 are the same in both forms, and those above 0xff are left as they are.
    for (QChar &c : encoded) {
        if (c.unicode() >= 0x80 && c.unicode() <= 0xff)
            c = DecodeWindows1252(QByteArray(1, char(c.unicode()))).at(0);
    }
    // Used only for Secret entries; the tests compare against the clear text or DecodePassword,
    // never against this string.
    return encoded;
}

// Lines 1 to 70 of a campaign, numbered as the layout numbers them.
QList<Entry> campaignLines(const QString &name)
{
    // Short builders for text and flag lines. Flags go through yes(), so the text they carry is
    // exactly what the reader should produce.
    const auto t = [](const char *field, const char *value) { return Entry{field, Value::Text, QString::fromUtf8(value)}; };
    const auto f = [](const char *field, bool value) { return Entry{field, Value::Flag, yes(value)}; };
    // A layout line that holds no field. It has a null field, so expectedCampaign skips it and the
    // writer emits an empty value.
    const Entry blank{nullptr, Value::Blank, {}};
    // The order is the file order of version 66. campaignLinesLeftOut drops 1-based positions from
    // this list for older versions, so inserting or moving an entry shifts every number used there
    // and in the write test.
    return {
        Entry{"ListName", Value::Text, name}, t("Package", "Follow-up autoresponders"),
        t("DatabaseFile", "*mypath\\Liste \u20ac.dbf"), t("DatabaseTable", "Abonn\u00e9s"),
        t("DatabasePassword", "pa;ss'w\u00f6rd"), t("DatabaseType", "dBase IV"),
        t("queries", "Gr\u00fc\u00dfe\u00b0Ville='K\u00f6ln'\u00b2"), t("FollowUpAddress", "E-Mail"),
        t("FollowUpProgress", "\u00c9tape"), t("NextFollowUp", "Prochain"), f("UseNegativeList", true),
        t("SubjectToSubscribe", "Subscribe Caf\u00e9"), t("SubjectToUnsubscribe", "Remove Caf\u00e9"),
        t("SubscribeMessageKeywords", "inscrire;oui"), t("SubscribeToLine", "join@example.fr"),
        t("UnsubscribeMessageKeywords", "stop; d\u00e9sinscrire"), t("UnsubscribeToLine", "leave@example.fr"),
        blank, blank, blank, blank, blank, blank,                                       // 18-23
        f("UseDoubleOptIn", true), t("UpdateKey", "Cl\u00e9"), t("UpdateMessageKeywords", "mise \u00e0 jour"),
        t("UpdateToLine", "update@example.fr"), t("UpdateSubject", "Mise \u00e0 jour"),
        t("RSSCategory", "Nouvelles"), t("RSSDescription", "Les \u00abnouvelles\u00bb d'hier"),
        t("RSSHomepage", "https://example.fr/"), t("RSSTitle", "Flux \u20ac"), t("RSSURL", "https://example.fr/rss"),
        f("DeleteEmails", true), f("UseDirectDelivery", true), f("RepeatFUSequence", true),   // 34-36
        t("MAPIProfile", "Profil \u00d6sterreich"),
        Entry{"pop3Pwd", Value::Secret, kPop3Password}, t("pop3Server", "pop.example.fr"),
        Entry{"POP3Timeout", Value::Number, QStringLiteral("45")}, t("pop3User", "zo\u00eb"),
        f("ReceiveMAPI", true), f("SendMAPI", true), f("SendOutlook", true), t("SendOutlookFolder", "Bo\u00eete"),
        t("SmtpEncoding", "8bit"), t("SmtpEmailAddress", "Zo\u00eb <zoe@example.fr>"),
        t("SmtpReplyAddress", "reply@example.fr"), t("SMTPServer", "smtp.example.fr"), t("SmtpUser", "zoe.smtp"),
        Entry{"SmtpPwd", Value::Secret, kSmtpPassword},                                  // 51
        t("SmtpPopUser", "popuser@example.fr"), t("SmtpPopServer", "popbefore.example.fr"),  // 52, 53
        Entry{"SmtpPopPassword", Value::Secret, kPopBeforeSmtpPassword},                // 54
        f("VerifyPop", true), f("UseDefaultEmail", false), f("UseDefaultEmailDelivery", false), f("UsePop3", true),
        f("usesmtp", true), f("useOutlook", true), t("OutlookInboxFolder", "Posteingang"),  // 55-61
        f("useEudora", true), f("SendEudora", true), t("EudoraInboxFolder", "/In"), f("useSkyvern", true),
        t("SkyvernEmail", "news@example.fr"), t("SkyvernUser", "skyuser"), t("SkyvernPwd", "sky\u20acpw"),  // 62-68
        t("DefaultValues", "Paris\u00d0\u00d1"), f("AllowDuplicates", true),                        // 69, 70
    };
}

// The campaign lines a version leaves out, as the older layouts are described.
QList<int> campaignLinesLeftOut(int version)
{
    // Each version's list is the union of every branch it passes, so older versions leave out a
    // superset. For example, 60 drops 52-54, 62-68, 70 and 25-28 (15 lines), and 50 drops 28
    // lines.
    QList<int> out;
    // Both ends are inclusive, so range(70, 70) drops just the one line.
    const auto range = [&out](int from, int to) { for (int i = from; i <= to; ++i) out << i; };
    if (version <= 65) { range(52, 54); range(62, 68); }
    if (version <= 64) range(70, 70);
    if (version <= 62) range(25, 28);
    if (version <= 53) range(29, 33);
    if (version <= 52) range(24, 24);
    if (version <= 51) range(18, 23);
    if (version <= 50) range(35, 35);
    return out;
}

QStringList bodyLines(int version, bool plain)
{
    // Only version 66 gets the class attribute, so the conversion test can tell a quote from a
    // real "ß" by which one appears.
    if (version == 66)   // "ß" stands for a double quote in this version
        return plain ? QStringList{QStringLiteral("Caf\u00e9, 5 \u20ac")}
                     : QStringList{QStringLiteral("<p class=\u00dfhi\u00df>Caf\u00e9, 5 \u20ac</p>"),
                                   QStringLiteral("<b>l'\u00e9t\u00e9; ok</b>")};
    return plain ? QStringList{QStringLiteral("Liebe Gr\u00fc\u00dfe, Stra\u00dfe 5")}
                 : QStringList{QStringLiteral("<p>Liebe Gr\u00fc\u00dfe, Stra\u00dfe 5 \u20ac</p>"),
                               QStringLiteral("<b>l'\u00e9t\u00e9; ok</b>")};
}

// What the reader makes of the body lines.
QString bodyText(int version, bool plain, bool lineBreaks)
{
    // Builds the body the reader should return for a version, from the same lines the writer used.
    QString body;
    for (QString line : bodyLines(version, plain)) {
        if (version == 66)
            line.replace(QChar(0x00df), QLatin1Char('"'));
        // When lineBreaks is true every line, the last included, ends with CRLF. Otherwise the
        // lines are joined with nothing between them, e.g. "<p>…</p><b>…</b>".
        body += line + (lineBreaks ? QStringLiteral("\r\n") : QString());
    }
    return body;
}

// One line of a message or mailing record, written only when since <= the version being built.
struct RecordLine {
    // 0 means the line is present in every version tested.
    int since;           // first version with the line
    Entry entry;
    // When this is set, entry is ignored and the body or plain lines are written in its place.
    const char *body;    // "body" / "plain": the body lines stand here
};

QList<RecordLine> messageLines()
{
    // Markers carry no field, so they are written but never expected as values; n always uses
    // since 0.
    const auto m = [](int since, const char *marker) { return RecordLine{since, {nullptr, Value::Marker, QString::fromLatin1(marker)}, nullptr}; };
    const auto t = [](int since, const char *field, const char *value) { return RecordLine{since, {field, Value::Text, QString::fromUtf8(value)}, nullptr}; };
    const auto n = [](const char *field, const char *value) { return RecordLine{0, {field, Value::Number, QString::fromLatin1(value)}, nullptr}; };
    // Each value follows its marker. TMKLogfileID and its marker appear only from 66 on, Query
    // from 51 and MsgFrom from 52. The Survey marker from 61 is followed by an empty value with no
    // field, which the reader is expected to skip.
    return {
        m(0, "****Msg*Name****"), t(0, "MsgName", "Bienvenue, l'ami"),
        m(0, "****Msg*Subject****"), t(0, "MsgSubject", "Gr\u00fc\u00dfe aus K\u00f6ln \u2013 10 \u20ac"),
        m(0, "****Msg*Stationary****"), m(66, "****EPDID****"), t(66, "TMKLogfileID", "log-42"),
        t(0, "MsgStationary", "Bleu.htm"), m(0, "****Msg*Body****"), RecordLine{0, {}, "body"},
        m(0, "****Msg*PlainText****"), RecordLine{0, {}, "plain"}, m(0, "****Msg*Interval****"), n("MsgInterval", "3"),
        m(0, "****Msg*Importance****"), n("Importance", "1"), m(51, "****Msg*Query****"), t(51, "Query", "Paris; Lyon"),
        m(61, "****Msg*Survey****"), RecordLine{61, {nullptr, Value::Blank, {}}, nullptr},
        m(0, "****Msg*Delay****"), n("WeekdayDelay", "2"), m(0, "****Msg*ToLine****"),
        t(0, "MsgToLine", "[Pr\u00e9nom] <[E-Mail]>"), m(52, "****Msg*From****"), t(52, "MsgFrom", "Zo\u00eb <zoe@example.fr>"),
        m(0, "****Msg*Attachments****"), t(0, "MsgAttachments", "C:\\Pi\u00e8ces\\tarif \u20ac.pdf"),
    };
}

// The mailing record uses the same builders, plus flags that can also be tied to a version.
QList<RecordLine> mailingLines()
{
    const auto m = [](int since, const char *marker) { return RecordLine{since, {nullptr, Value::Marker, QString::fromLatin1(marker)}, nullptr}; };
    const auto t = [](int since, const char *field, const char *value) { return RecordLine{since, {field, Value::Text, QString::fromUtf8(value)}, nullptr}; };
    const auto n = [](const char *field, const char *value) { return RecordLine{0, {field, Value::Number, QString::fromLatin1(value)}, nullptr}; };
    const auto f = [](int since, const char *field, bool value) { return RecordLine{since, {field, Value::Flag, yes(value)}, nullptr}; };
    // Lines tied to a version are the TMKLogfile pair (66), AllowDuplicates (62), the RSS trio
    // (60) and Survey (61); everything else is written for every version.
    return {
        m(0, "****Mailing*Name****"), t(0, "MailingName", "Soldes d'\u00e9t\u00e9"),
        m(0, "****Mailing*Subject****"), t(0, "MsgSubject", "Soldes: 20 % \u2013 \u00e9t\u00e9"),
        m(0, "****Mailing*Stationary****"), t(0, "MsgStationary", "Rouge.htm"),
        m(0, "****Mailing*Body****"), RecordLine{0, {}, "body"}, m(0, "****Mailing*PlainText****"), RecordLine{0, {}, "plain"},
        m(0, "****Mailing*Interval****"), n("MsgInterval", "5"), m(0, "****Msg*Importance****"), n("Importance", "1"),
        m(0, "****Mailing*Delay****"), n("WeekdayDelay", "4"), m(0, "****Mailing*ToLine****"), t(0, "MsgToLine", "[E-Mail]"),
        m(0, "****Mailing*Attachments****"), t(0, "MsgAttachments", "\u00c9t\u00e9.pdf"),
        m(0, "****Mailing*Creation*Date****"), t(0, "CreatedOn", "2024-03-05 14:30:00"),
        m(0, "****Mailing*Delivery*Date****"), t(0, "deliveryDate", "3/6/2024"),
        m(0, "****Mailing*Delivery*Time****"), t(0, "deliveryTime", "09:00"),
        m(0, "****Mailing*Has*Been*Delivered****"), f(0, "HasBeenDelivered", true),
        m(0, "****Mailing*Logfile****"), t(0, "Logfile", "C:\\Logs\\soldes \u00e9t\u00e9.log"),
        m(66, "****EPDID****"), t(66, "TMKLogfile", "tmk-7"),
        m(62, "****Mailing*Allow*Duplicates****"), f(62, "AllowDuplicates", true),
        m(60, "****RSS*Title****"), t(60, "RSSTitle", "Soldes"), m(60, "****RSS*URL****"), t(60, "RSSURL", "https://example.fr/soldes"),
        m(60, "****RSS*Description****"), t(60, "RSSDescription", "Tout \u00e0 20 %, vite"),
        m(0, "****Mailing*Query****"), t(0, "Query", "Clients, fid\u00e8les"),
        m(61, "****Mailing*Survey****"), RecordLine{61, {nullptr, Value::Blank, {}}, nullptr},
        m(0, "****Mailing*Status****"), t(0, "Status", "Delivered"),
        m(0, "****Mailing*NegativeSelectionMode****"), f(0, "NegativeSelectionMode", false),
        m(0, "****Mailing*SelectedAddresses****"), t(0, "SelectedAddresses", "1;2;3"),
    };
}

// "Ville, Pays" contains a comma, so the comma-separated form has to quote it for the reader to
// keep it as one item.
const QStringList kTableList = {QStringLiteral("E-Mail"), QStringLiteral("Pr\u00e9nom"), QStringLiteral("Ville, Pays")};

// Writes values as the versions did: lines from "64" on; before that the older
// program's comma-separated values, quoted texts, blanks around numbers and several
// values on one line.
class FixtureWriter
{
public:
    // Versions 63 and older use the comma-separated form; from 64 on, each value has its own bare
    // line.
    explicit FixtureWriter(int version) : m_byValue(version <= 63) {}

    // Adds one value to the current line. A line ends when the form is one-per-line, when the
    // value is a marker or blank, or when three values have gathered.
    void value(const Entry &e)
    {
        // Secrets are encoded before quoting, so the quotes wrap the encoded text and not the
        // password.
        QString text = e.kind == Value::Secret ? encodedInFile(e.text) : e.text;
        if (m_byValue) {
            // In the older form, numbers and flags are padded with one space on each side and
            // texts are wrapped in double quotes; markers stay bare.
            if (e.kind == Value::Number || e.kind == Value::Flag)
                text = QStringLiteral(" ") + text + QStringLiteral(" ");
            else if (e.kind != Value::Marker && e.kind != Value::Blank)
                text = QLatin1Char('"') + text + QLatin1Char('"');
            else if (e.kind == Value::Blank && !m_pending.isEmpty())
                text = QStringLiteral("\"\"");
        }
        // For example, in the older form three texts a, b and c produce the single line
        // "a","b","c".
        m_pending << text;
        // Three values share a line, except markers and empty lines, which stand alone.
        if (!m_byValue || e.kind == Value::Marker || e.kind == Value::Blank || m_pending.size() == 3)
            endLine();
    }
    // Flushes any pending values first, so a standalone text such as a marker or the version line
    // never shares a line with values.
    void line(const QString &text) { endLine(); m_pending << text; endLine(); }
    // Body lines are quoted in the older form, but never padded or grouped.
    void bodyLine(const QString &text) { line(m_byValue ? QLatin1Char('"') + text + QLatin1Char('"') : text); }
    // Joins the pending values with commas and ends the line with CRLF.
    void endLine()
    {
        // An empty pending list writes nothing, so the extra flushes from line() and bytes() add
        // no blank lines.
        if (m_pending.isEmpty())
            return;
        m_out += m_pending.join(QLatin1Char(',')) + QStringLiteral("\r\n");
        m_pending.clear();
    }
    // Flushes the last partial line, then encodes the whole text in code page 1252, the file's
    // encoding.
    QByteArray bytes() { endLine(); return EncodeWindows1252(m_out); }

private:
    // Set once per writer; a writer serves a single version.
    bool m_byValue;
    // Values waiting to be joined into the current line, at most three in the older form.
    QStringList m_pending;
    QString m_out;
};

// Writes one message or mailing for a version. Lines newer than the version are skipped, and each
// body placeholder expands into the body or plain lines of that version.
void writeRecord(FixtureWriter &out, int version, const QList<RecordLine> &lines)
{
    for (const RecordLine &l : lines) {
        if (l.since > version)
            continue;
        if (l.body) {
            for (const QString &line : bodyLines(version, QLatin1String(l.body) == QLatin1String("plain")))
                out.bodyLine(line);
        } else {
            out.value(l.entry);
        }
    }
}

// Builds a whole file: the version line, then for each campaign its layout lines minus those left
// out, the table list, the messages, one mailing and the form handler, each section closed by its
// end marker. The default is one campaign with two messages.
QByteArray fixture(int version, const QStringList &campaigns = {QStringLiteral("Caf\u00e9 Cr\u00e8me; l'\u00e9t\u00e9")},
                   int messages = 2)
{
    FixtureWriter out(version);
    out.line(QString::number(version));
    for (const QString &name : campaigns) {
        const QList<Entry> lines = campaignLines(name);
        const QList<int> leftOut = campaignLinesLeftOut(version);
        // i + 1 matches the 1-based positions that campaignLinesLeftOut returns.
        for (int i = 0; i < lines.size(); ++i) {
            if (!leftOut.contains(i + 1))
                out.value(lines[i]);
        }
        // line() first flushes any campaign values still pending in the older form, so the marker
        // stands alone.
        out.line(QStringLiteral("****lEntry*DTB*TABLE*LIST****"));
        for (const QString &item : kTableList)
            out.value({"", Value::Text, item});
        out.line(QStringLiteral("Messages"));
        for (int i = 0; i < messages; ++i) {
            QList<RecordLine> lines = messageLines();
            // Entry 1 is the MsgName value after its marker. The suffix 1 or 2 keeps the two names
            // distinct, since older versions key messages by name.
            lines[1].entry.text += QString::number(i + 1);   // the names are keys in older versions
            writeRecord(out, version, lines);
        }
        out.line(QStringLiteral("****End*Of*Messages***"));
        out.line(QStringLiteral("Mailings"));
        writeRecord(out, version, mailingLines());
        out.line(QStringLiteral("****End*Of*Mailings***"));
        out.line(QStringLiteral("***Form***Handler***"));
        // The form handler is written as delimiter, flag, then keys; the keys are closed by their
        // own marker before the variables follow.
        out.value({"", Value::Text, QStringLiteral(":")});
        out.value({"", Value::Flag, QStringLiteral("True")});
        out.value({"", Value::Text, QStringLiteral("Name:")});
        out.value({"", Value::Text, QStringLiteral("Stra\u00dfe:")});
        out.line(QStringLiteral("***END*FORM*HANDLER*KEYS***"));
        out.value({"", Value::Text, QStringLiteral("Pr\u00e9nom")});
        out.value({"", Value::Text, QStringLiteral("Rue")});
        out.line(QStringLiteral("***END*FORM*HANDLER*VARS***"));
        out.line(QStringLiteral("****End*Of*lEntry***"));
    }
    // Returns the code page 1252 bytes, with the last line already ended.
    return out.bytes();
}

// What the reader gives for the fixture's campaign in a version.
Fields expectedCampaign(int version)
{
    // Builds the field map the reader should give for the default fixture campaign in the given
    // version.
    Fields expected;
    const QList<Entry> lines = campaignLines(QStringLiteral("Caf\u00e9 Cr\u00e8me; l'\u00e9t\u00e9"));
    const QList<int> leftOut = campaignLinesLeftOut(version);
    for (int i = 0; i < lines.size(); ++i) {
        const Entry &e = lines[i];
        // Blank layout lines have no field to expect.
        if (!e.field)
            continue;
        // A line left out by the version is expected at its default: "False" for a flag, "0" for a
        // number and an empty string for text.
        const bool absent = leftOut.contains(i + 1);
        expected[QString::fromLatin1(e.field)] = !absent ? e.text
            : e.kind == Value::Flag ? QStringLiteral("False") : e.kind == Value::Number ? QStringLiteral("0") : QString();
    }
    if (version < 63)
        expected[QStringLiteral("UpdateSubject")] = QStringLiteral("Update ") + expected.value(QStringLiteral("ListName"));
    expected[QStringLiteral("HandleDuplicateMode")] = expected.value(QStringLiteral("AllowDuplicates")) == QLatin1String("True")
        ? QStringLiteral("1") : QStringLiteral("0");
    // The fixture has no line for this field, so every version expects the same fixed value.
    expected[QStringLiteral("HandleDuplicateField")] = QStringLiteral("E-Mail");
    expected[QStringLiteral("DatabaseTableList")] = kTableList.join(QLatin1Char('|'));
    expected[QStringLiteral("FormHandler")] = QStringLiteral(":|True|Name:|Stra\u00dfe:||Pr\u00e9nom|Rue");
    return expected;
}

// Starts from the blank record's fields, so values the record does not write are expected at the
// type's defaults.
template <typename T>
Fields expectedRecord(int version, const QList<RecordLine> &lines, bool lineBreaks, const Fields &blank)
{
    Fields expected = blank;
    for (const RecordLine &l : lines) {
        if (l.body) {
            const bool plain = QLatin1String(l.body) == QLatin1String("plain");
            // The body fields come from bodyText with the caller's lineBreaks flag, since the
            // versions differ in whether body lines keep their breaks.
            expected[plain ? QStringLiteral("MsgPlainText") : QStringLiteral("MsgBody")] = bodyText(version, plain, lineBreaks);
        } else if (l.entry.field && *l.entry.field) {
            // A value newer than the version is expected to keep the blank record's default, not
            // the fixture text.
            expected[QString::fromLatin1(l.entry.field)] = l.since <= version ? l.entry.text : blank.value(QString::fromLatin1(l.entry.field));
        }
    }
    return expected;
}

// Every version the tests build and read.
const int kVersions[] = {50, 51, 52, 53, 60, 61, 62, 63, 64, 65, 66};

// Each version's fixture must read without error and give one campaign, two messages and one
// mailing whose fields and collection keys match what the layout predicts.
TEST(TextConfigurationFile, EveryVersionReadsItsOwnLayout)
{
    for (int version : kVersions) {
        const TextConfigurationRead read = ReadTextConfiguration(fixture(version));
        SCOPED_TRACE(version);
        // On failure the error number and description are printed, since a bare failure would not
        // show where the reader stopped.
        ASSERT_FALSE(read.error) << read.error->number << " " << qPrintable(read.error->description);
        EXPECT_EQ(read.version, QString::number(version));
        ASSERT_EQ(read.campaigns.Count(), 1);
        const FollowUpList &campaign = *read.campaigns.item(0);
        const Fields got = describe(campaign);
        const Fields want = expectedCampaign(version);
        for (auto it = want.cbegin(); it != want.cend(); ++it)
            EXPECT_EQ(got.value(it.key()), it.value()) << qPrintable(it.key());

        // Older versions key by name, the newest by running numbers.
        const bool byName = version < 66;
        // In 66 the campaign key is a running "Acc1", not the list name.
        EXPECT_EQ(read.campaigns.KeyAt(0), byName ? campaign.ListName : QStringLiteral("Acc1"));

        ASSERT_EQ(campaign.mCol.Count(), 2);
        for (int i = 0; i < 2; ++i) {
            QList<RecordLine> lines = messageLines();
            lines[1].entry.text += QString::number(i + 1);
            // Message bodies keep their line breaks from version 62 on.
            Fields want = expectedRecord<FollowUpMail>(version, lines, version >= 62, describe(FollowUpMail()));
            // Position is the message's 1-based place in the file.
            want[QStringLiteral("Position")] = QString::number(i + 1);
            const Fields got = describe(*campaign.mCol.item(i));
            for (auto it = want.cbegin(); it != want.cend(); ++it)
                EXPECT_EQ(got.value(it.key()), it.value()) << "message " << i << " " << qPrintable(it.key());
            // In 66 the messages are keyed "FU1", "FU2"; older versions key them by the suffixed
            // name.
            EXPECT_EQ(campaign.mCol.KeyAt(i), byName ? lines[1].entry.text : QStringLiteral("FU%1").arg(i + 1));
        }
        ASSERT_EQ(campaign.mMailings.Count(), 1);
        // Mailing bodies keep their line breaks only from version 64 on, later than messages do.
        const Fields wantMailing = expectedRecord<KSTMailing>(version, mailingLines(), version >= 64, describe(KSTMailing()));
        const Fields gotMailing = describe(*campaign.mMailings.item(0));
        for (auto it = wantMailing.cbegin(); it != wantMailing.cend(); ++it)
            EXPECT_EQ(gotMailing.value(it.key()), it.value()) << "mailing " << qPrintable(it.key());
        // In 66 the mailing key is "Msg1"; older versions use the mailing name.
        EXPECT_EQ(campaign.mMailings.KeyAt(0), byName ? QStringLiteral("Soldes d'\u00e9t\u00e9") : QStringLiteral("Msg1"));
    }
}

// Alternative spellings must read to exactly the same objects as the standard fixture of the same
// version.
TEST(TextConfigurationFile, OlderValueFormsReadAlike)
{
    // The older program's own forms of a flag, and values without their line ends.
    QByteArray hashFlags = fixture(53);
    // " True " becomes "#TRUE#" with no padding, while " False " keeps its spaces around
    // "#FALSE#", so both padded and unpadded hash flags are covered.
    hashFlags.replace(" True ", "#TRUE#").replace(" False ", " #FALSE# ");
    QByteArray bareLineFeeds = fixture(63);
    // Bare LF line ends in a version that still uses the comma-separated form.
    bareLineFeeds.replace("\r\n", "\n");
    const std::pair<int, QByteArray> variants[] = {{53, hashFlags}, {63, bareLineFeeds}};
    for (const auto &[version, bytes] : variants) {
        // The reference is the unmodified fixture of the same version, read again.
        const TextConfigurationRead plain = ReadTextConfiguration(fixture(version));
        const TextConfigurationRead variant = ReadTextConfiguration(bytes);
        ASSERT_FALSE(variant.error) << version << " " << qPrintable(variant.error->description);
        ASSERT_EQ(variant.campaigns.Count(), 1) << version;
        EXPECT_EQ(describe(*variant.campaigns.item(0)), describe(*plain.campaigns.item(0))) << version;
        EXPECT_EQ(describe(*variant.campaigns.item(0)->mMailings.item(0)),
                  describe(*plain.campaigns.item(0)->mMailings.item(0))) << version;
    }
}

// Reads a two-campaign version 66 file, writes it, and reads the result. Every field of campaigns,
// messages and mailings must survive the round trip unchanged.
TEST(TextConfigurationFile, NewestVersionWritesEveryFieldAndReadsItBack)
{
    const TextConfigurationRead original = ReadTextConfiguration(fixture(66, {QStringLiteral("Un"), QStringLiteral("Deux")}));
    ASSERT_FALSE(original.error);
    const QByteArray written = WriteTextConfiguration(original.campaigns);
    const TextConfigurationRead again = ReadTextConfiguration(written);
    ASSERT_FALSE(again.error) << qPrintable(again.error->description);
    ASSERT_EQ(again.campaigns.Count(), 2);
    for (int c = 0; c < 2; ++c) {
        const FollowUpList &before = *original.campaigns.item(c);
        const FollowUpList &after = *again.campaigns.item(c);
        EXPECT_EQ(describe(after), describe(before));
        ASSERT_EQ(after.mCol.Count(), before.mCol.Count());
        for (int i = 0; i < before.mCol.Count(); ++i)
            EXPECT_EQ(describe(*after.mCol.item(i)), describe(*before.mCol.item(i)));
        ASSERT_EQ(after.mMailings.Count(), 1);
        EXPECT_EQ(describe(*after.mMailings.item(0)), describe(*before.mMailings.item(0)));
    }

    // The lines stand where the layout puts them: the POP-before-SMTP user before its
    // server, passwords encoded, the delivery-service password as entered, code page 1252.
    const QStringList lines = DecodeWindows1252(written).split(QStringLiteral("\r\n"));
    const QList<Entry> layout = campaignLines(QStringLiteral("Un"));
    for (int i = 0; i < layout.size(); ++i) {
        const Entry &e = layout[i];
        if (e.kind == Value::Secret)
            EXPECT_EQ(DecodePassword(lines[i + 1]), e.text) << "line " << i + 1;
        else
            EXPECT_EQ(lines[i + 1], e.text) << "line " << i + 1;
    }
    EXPECT_EQ(lines[0], QStringLiteral("66"));
    // These repeat the loop's check for the two lines whose order matters: SmtpPopUser first, then
    // SmtpPopServer.
    EXPECT_EQ(lines[52], QStringLiteral("popuser@example.fr"));
    EXPECT_EQ(lines[53], QStringLiteral("popbefore.example.fr"));
    // A password's code page 1252 bytes must not appear anywhere in the written file.
    for (const QString &secret : {kPop3Password, kSmtpPassword, kPopBeforeSmtpPassword})
        EXPECT_FALSE(written.contains(EncodeWindows1252(secret))) << qPrintable(secret);
    // The euro sign is written as its single code page 1252 byte, which shows the output is 1252
    // and not UTF-8.
    EXPECT_TRUE(written.contains("Flux \x80\r\n"));
    EXPECT_TRUE(written.contains("<p class=\xdfhi\xdf>Caf\xe9, 5 \x80</p>\r\n<b>l'\xe9t\xe9; ok</b>\r\n****Msg*PlainText****\r\n"));
}

// Values the format cannot carry as they are, and the edges of the layout.
TEST(TextConfigurationFile, WriterKeepsTheLayoutWhateverTheValues)
{
    // Each case sets the same subject and body on one message and one mailing, and both must read
    // back the same way.
    struct Case {
        const char *name;
        QString subject, body, expectedSubject, expectedBody;
    };
    const Case cases[] = {
        {"quotes in a body", "Re: \"hi\"", "say \"hello\"\r\n", "Re: \"hi\"", "say \"hello\"\r\n"},
        {"three lines, the last without a break", "x", "one\r\ntwo\nthree", "x", "one\r\ntwo\r\nthree\r\n"},
        {"sharp s in a body is kept as its reference", "Stra\u00dfe", "Stra\u00dfe", "Stra\u00dfe", "Stra&#223;e\r\n"},
        {"outside code page 1252", "\u0416 \U0001F600", "\u0416", "&#1046; &#128512;", "&#1046;\r\n"},
        {"a line break inside a one-line value", "two\r\nlines", "", "two lines", ""},
        {"a body line that looks like a value", "", "True\r\n****Msg*Body****\r\n", "", "True\r\n****Msg*Body****\r\n"},
    };
    for (const Case &c : cases) {
        CampaignCollection campaigns;
        auto campaign = std::make_shared<FollowUpList>();
        campaign->ListName = QStringLiteral("L");
        campaign->Add(QStringLiteral("M"), c.body, 1, c.subject);
        auto mailing = std::make_shared<KSTMailing>();
        mailing->MailingName = QStringLiteral("G");
        mailing->MsgBody = c.body;
        mailing->MsgSubject = c.subject;
        campaign->AddMailing(mailing);
        campaigns.Add(campaign);
        // The whole round trip goes through the writer, so these cases check what the writer
        // produces, as seen by the reader.
        const TextConfigurationRead read = ReadTextConfiguration(WriteTextConfiguration(campaigns));
        ASSERT_FALSE(read.error) << c.name;
        ASSERT_EQ(read.campaigns.Count(), 1) << c.name;
        const auto &back = *read.campaigns.item(0);
        ASSERT_EQ(back.mCol.Count(), 1) << c.name;
        EXPECT_EQ(back.mCol.item(0)->MsgSubject, c.expectedSubject) << c.name;
        EXPECT_EQ(back.mCol.item(0)->MsgBody, c.expectedBody) << c.name;
        ASSERT_EQ(back.mMailings.Count(), 1) << c.name;
        EXPECT_EQ(back.mMailings.item(0)->MsgBody, c.expectedBody) << c.name;
        EXPECT_EQ(back.mMailings.item(0)->MsgSubject, c.expectedSubject) << c.name;
    }

    // A campaign without messages and mailings writes the four list markers.
    CampaignCollection empty;
    // A default campaign with no messages or mailings must still write both list sections and read
    // back empty.
    empty.Add(std::make_shared<FollowUpList>());
    const QByteArray bytes = WriteTextConfiguration(empty);
    EXPECT_TRUE(bytes.contains("\r\nMessages\r\n****End*Of*Messages***\r\nMailings\r\n****End*Of*Mailings***\r\n"));
    const TextConfigurationRead read = ReadTextConfiguration(bytes);
    ASSERT_EQ(read.campaigns.Count(), 1);
    EXPECT_TRUE(read.campaigns.item(0)->mCol.isEmpty());
    EXPECT_TRUE(read.campaigns.item(0)->mMailings.isEmpty());
    // An empty collection writes only the version line.
    EXPECT_EQ(WriteTextConfiguration({}), QByteArray("66\r\n"));
}

// Each case gives the expected error number (0 for none) and how many campaigns are still
// returned.
TEST(TextConfigurationFile, DamagedFilesAreErrorsNeverGuesses)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        int number;        // 0: reads without error
        int campaigns;
    };
    QByteArray truncated = fixture(66);
    // Cutting off the last 40 bytes ends the file inside the form handler section.
    truncated.chop(40);
    QByteArray badNumber = fixture(65);
    badNumber.replace("\r\n45\r\n", "\r\nforty\r\n");
    // An unknown higher version is read as 66. Duplicate names give 457 in 64 but are allowed in
    // 66, and in 64 the first campaign is still returned. A file that is too old, empty or has no
    // version line gives 3170.
    const Case cases[] = {
        {"only the version line", "66", 0, 0},
        {"version line and blank lines", "66\r\n\r\n\r\n", 0, 0},
        {"an unknown version is read as the newest", fixture(66).replace(0, 2, "70"), 0, 1},
        {"cut off in the form handler", truncated, 62, 0},
        {"a number that is none", badNumber, 13, 0},
        {"two campaigns of one name in an older version", fixture(64, {QStringLiteral("A"), QStringLiteral("A")}), 457, 1},
        {"the same names are fine in the newest version", fixture(66, {QStringLiteral("A"), QStringLiteral("A")}), 0, 2},
        {"too old", "27\r\nx\r\n", 3170, 0},
        {"an empty file", "", 3170, 0},
        {"no version line", "\r\n\r\n", 3170, 0},
        {"line ends without carriage returns", fixture(61).replace("\r\n", "\n"), 0, 1},
    };
    // The campaign count is checked together with the error, so a partial read shows up as a
    // count.
    for (const Case &c : cases) {
        const TextConfigurationRead read = ReadTextConfiguration(c.bytes);
        EXPECT_EQ(read.error ? read.error->number : 0, c.number) << c.name;
        EXPECT_EQ(read.campaigns.Count(), c.campaigns) << c.name;
    }
    const TextConfigurationRead read = ReadTextConfiguration(truncated);
    ASSERT_TRUE(read.error);
    // The file ends inside its last line; the value was due on the line after it.
    const int expected = static_cast<int>(truncated.count('\n')) + 2;
    EXPECT_EQ(read.error->description, QStringLiteral("Input past end of file (line %1)").arg(expected));
    // With a source path, the description names the line and the file.
    EXPECT_EQ(ReadTextConfiguration(badNumber, QStringLiteral("C:\\x\\Old.stc")).error->description,
              QStringLiteral("Type mismatch: \"forty\" (line 41 of 'C:\\x\\Old.stc')"));
}

// Three random edits per round (removing 0-39 bytes, inserting a piece, or truncating) must never
// crash the reader or invent more than the two written campaigns.
TEST(TextConfigurationFile, RandomDamageIsReadOrRefusedNeverACrash)
{
    // A fixed seed makes every run damage the files the same way, so a failure can be reproduced.
    QRandomGenerator random(20261213);
    // The pieces are quotes, commas, both line ends, high bytes, a space and a section marker, all
    // of which the reader treats specially.
    const char *const pieces[] = {"\"", ",", "\r\n", "\n", "\xdf", "\x81", " ", "Messages"};
    for (int version : kVersions) {
        const QByteArray whole = fixture(version, {QStringLiteral("A"), QStringLiteral("B")});
        for (int round = 0; round < 200; ++round) {
            QByteArray damaged = whole;
            // The isEmpty check stops the loop before bounded(0) is asked for a position in an
            // empty array.
            for (int cut = 0; cut < 3 && !damaged.isEmpty(); ++cut) {
                const int at = random.bounded(static_cast<int>(damaged.size()));
                switch (random.bounded(3)) {
                case 0: damaged.remove(at, random.bounded(40)); break;
                case 1: damaged.insert(at, pieces[random.bounded(8)]); break;
                default: damaged.truncate(at); break;
                }
            }
            const TextConfigurationRead read = ReadTextConfiguration(damaged);
            EXPECT_LE(read.campaigns.Count(), 2) << version;
        }
    }
}

// ---- conversion into the configuration database ---------------------------------

class TextConversionTest : public ConfigTest
{
protected:
    // The account list is global, so it is cleared before the base teardown to keep one test's
    // accounts out of the next.
    void TearDown() override
    {
        AllEmailAccounts().Clear();
        ConfigTest::TearDown();
    }

    // Starts as the program does: the configuration in use is loaded, and the first
    // accounts are made when there are none.
    void start(CampaignCollection &campaigns)
    {
        // Loading may convert a text configuration into the database. The first accounts are made
        // only when none were loaded, and they are made from the campaigns just read.
        CampaignConfiguration configuration(campaigns);
        LoadConfiguration(configuration);
        if (AllEmailAccounts().isEmpty())
            InitEmailAccounts(campaigns);
    }

    // Every file of the data folder, to show what was left on disk.
    QStringList files() const
    {
        // Lists files recursively, relative to the data folder and sorted, so failure messages are
        // stable.
        QStringList names;
        QDirIterator it(home.path(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            names << QDir(home.path()).relativeFilePath(it.next());
        names.sort();
        return names;
    }

    // Concatenates every file, so a clear-text secret anywhere on disk can be searched for at
    // once.
    QByteArray allBytes() const
    {
        QByteArray bytes;
        for (const QString &name : files())
            bytes += FileBytes(home.file(name));
        return bytes;
    }
};

TEST_F(TextConversionTest, EveryVersionInUseIsConvertedInMemoryWithPasswordsEncrypted)
{
    // Checks first that protection works here at all, so a failure below points at the conversion
    // and not at the environment.
    ASSERT_TRUE(IsProtectedSecret(ProtectSecret(QStringLiteral("probe"))));
    for (int version : kVersions) {
        SCOPED_TRACE(version);
        // A folder per version keeps each version's Old.stb apart from the others.
        const QString folder = QStringLiteral("v%1").arg(version);
        ASSERT_TRUE(QDir(home.path()).mkpath(folder));
        const QString textFile = inFolder(folder + QStringLiteral("/Old.stc"));
        const QByteArray bytes = fixture(version);
        WriteFile(textFile, bytes);
        UseConfiguration(textFile);
        // With no accounts left from the previous version, start makes them from this version's
        // campaigns.
        AllEmailAccounts().Clear();

        ScriptedPrompts seen;
        CampaignCollection campaigns;
        start(campaigns);
        // A valid file must convert without a single prompt.
        EXPECT_TRUE(seen.texts().isEmpty()) << qPrintable(seen.texts().join(QLatin1Char('\n')));
        const QString database = inFolder(folder + QStringLiteral("/Old.stb"));
        // After conversion the configuration in use is the .stb beside the text file, and the text
        // file's bytes are left untouched.
        EXPECT_EQ(ConfigurationInUse(), database);
        EXPECT_EQ(FileBytes(textFile), bytes);
        // No temporary files may remain after the conversion.
        EXPECT_FALSE(files().join(QLatin1Char(' ')).contains(QLatin1String("temp"))) << qPrintable(files().join(QLatin1Char(' ')));

        // The campaign, its messages and mailing are in the database and in memory,
        // found by their IDs.
        ASSERT_EQ(campaigns.Count(), 1);
        const auto campaign = campaigns.item(0);
        // Converted items are keyed by their database IDs, no longer by names or running numbers.
        EXPECT_EQ(campaigns.KeyAt(0), CampaignKey(campaign->Identifier));
        ASSERT_EQ(campaign->mCol.Count(), 2);
        EXPECT_EQ(campaign->mCol.KeyAt(1), FollowUpKey(campaign->mCol.item(1)->ID));
        EXPECT_EQ(campaign->mMailings.KeyAt(0), MailingKey(campaign->mMailings.item(0)->ID));
        EXPECT_EQ(RawValue(database, QStringLiteral("SELECT ListName FROM Campaigns")),
                  QVariant(QStringLiteral("Caf\u00e9 Cr\u00e8me; l'\u00e9t\u00e9")));
        EXPECT_EQ(RawValue(database, QStringLiteral("SELECT count(*) FROM FollowUpMessages WHERE Owner = %1")
                                         .arg(campaign->Identifier)).toInt(), 2);
        // Positions are stored 1-based, in file order.
        EXPECT_EQ(RawValue(database, QStringLiteral("SELECT group_concat(Position) FROM FollowUpMessages")),
                  QVariant(QStringLiteral("1,2")));
        // The mailing body stored in the database keeps its line breaks from version 64 on, the
        // same rule the reader follows.
        EXPECT_EQ(RawValue(database, QStringLiteral("SELECT MsgBody FROM Mailings")),
                  QVariant(bodyText(version, false, version >= 64)));
        // "ß" of an older body stays "ß"; in the newest layout it was a quote.
        const QString messageBody = RawValue(database, QStringLiteral("SELECT MsgBody FROM FollowUpMessages")).toString();
        EXPECT_EQ(messageBody.contains(QStringLiteral("Stra\u00dfe")), version < 66) << qPrintable(messageBody);
        EXPECT_EQ(messageBody.contains(QStringLiteral("class=\"hi\"")), version == 66) << qPrintable(messageBody);

        // Passwords are stored encrypted, never in clear, wherever they went.
        const QString pop3 = RawValue(database, QStringLiteral("SELECT Pop3Pwd FROM Campaigns")).toString();
        // The POP3 password is checked in the campaign table and the SMTP password in the account
        // made from it; both must be protected and must reveal the original text.
        EXPECT_TRUE(IsProtectedSecret(pop3));
        EXPECT_EQ(RevealSecret(pop3), kPop3Password);
        const QString smtp = RawValue(database, QStringLiteral("SELECT Pwd FROM EmailAccounts WHERE SmtpServer = 'smtp.example.fr'")).toString();
        EXPECT_TRUE(IsProtectedSecret(smtp));
        EXPECT_EQ(RevealSecret(smtp), kSmtpPassword);
        // The search is for UTF-8 bytes, so the user's 1252 text file, where these characters are
        // single bytes, does not match; any hit comes from what the conversion wrote.
        const QByteArray disk = allBytes();
        for (const QString &secret : {kPop3Password, kSmtpPassword, kPopBeforeSmtpPassword, QStringLiteral("pa;ss'w\u00f6rd")})
            EXPECT_FALSE(disk.contains(secret.toUtf8())) << qPrintable(secret);
    }
}

// The POP-before-SMTP user, server and password must survive the write, the conversion at
// start-up, and a second start from the database.
TEST_F(TextConversionTest, PopBeforeSmtpLinesAreReadInTheOrderTheyWereWritten)
{
    // Written by the writer, then read back by the program at start-up.
    const TextConfigurationRead written = ReadTextConfiguration(fixture(66));
    ASSERT_FALSE(written.error);
    const QString textFile = inFolder(QStringLiteral("Old.stc"));
    // A false result means the save succeeded, as the assert requires.
    ASSERT_FALSE(SaveTextConfiguration(written.campaigns, textFile));
    UseConfiguration(textFile);
    CampaignCollection campaigns;
    start(campaigns);
    ASSERT_EQ(campaigns.Count(), 1);
    EXPECT_EQ(campaigns.item(0)->SmtpPopServer, QStringLiteral("popbefore.example.fr"));
    EXPECT_EQ(campaigns.item(0)->SmtpPopUser, QStringLiteral("popuser@example.fr"));
    EXPECT_EQ(campaigns.item(0)->SmtpPopPassword, kPopBeforeSmtpPassword);
    EXPECT_TRUE(prompts.texts().isEmpty()) << qPrintable(prompts.texts().join(QLatin1Char('\n')));

    // The converted database keeps the login, its password encrypted, and the next start
    // reads it back from there.
    const QString database = inFolder(QStringLiteral("Old.stb"));
    ASSERT_EQ(ConfigurationInUse(), database);
    // The column name differs from the field name; the stored value must be a protected secret.
    const QString stored = RawValue(database, QStringLiteral("SELECT SmtpPOPPwd FROM Campaigns")).toString();
    EXPECT_TRUE(IsProtectedSecret(stored)) << qPrintable(stored);
    EXPECT_FALSE(allBytes().contains(kPopBeforeSmtpPassword.toUtf8()));
    // Clearing the accounts makes this second start behave like a fresh process reading the
    // database.
    AllEmailAccounts().Clear();
    CampaignCollection again;
    start(again);
    ASSERT_EQ(again.Count(), 1);
    EXPECT_EQ(again.item(0)->SmtpPopServer, QStringLiteral("popbefore.example.fr"));
    EXPECT_EQ(again.item(0)->SmtpPopUser, QStringLiteral("popuser@example.fr"));
    EXPECT_EQ(again.item(0)->SmtpPopPassword, kPopBeforeSmtpPassword);
}

TEST_F(TextConversionTest, ADeliveryServiceLoginBecomesAnAccountWithItsPasswordEncrypted)
{
    TextConfigurationRead read = ReadTextConfiguration(fixture(66));
    ASSERT_EQ(read.campaigns.Count(), 1);
    // With SMTP turned off, the test expects the delivery-service login to become an account named
    // after its email with " (Skyvern)".
    read.campaigns.item(0)->usesmtp = false;
    const QString textFile = inFolder(QStringLiteral("Old.stc"));
    ASSERT_FALSE(SaveTextConfiguration(read.campaigns, textFile));
    UseConfiguration(textFile);
    CampaignCollection campaigns;
    start(campaigns);
    const QString database = inFolder(QStringLiteral("Old.stb"));
    const QString stored = RawValue(database, QStringLiteral("SELECT Pwd FROM EmailAccounts WHERE AccountName = "
                                                             "'news@example.fr (Skyvern)'")).toString();
    EXPECT_TRUE(IsProtectedSecret(stored)) << qPrintable(stored);
    // The account's password is stored protected and reveals exactly what was entered.
    EXPECT_EQ(RevealSecret(stored), QStringLiteral("sky\u20acpw"));
    EXPECT_EQ(RawValue(database, QStringLiteral("SELECT User FROM EmailAccounts WHERE AccountType = 'Skyvern'")),
              QVariant(QStringLiteral("skyuser")));
    // Nothing the program wrote holds it in clear (the text file, in code page 1252, is
    // the user's own and stays as it was).
    EXPECT_FALSE(allBytes().contains(QStringLiteral("sky\u20acpw").toUtf8()));
}

// For each unreadable file the user sees exactly one message, the text file stays in use
// unchanged, no campaigns load and no .stb is created.
TEST_F(TextConversionTest, ATextConfigurationThatCannotBeReadIsNeverReplacedByAnEmptyOne)
{
    QByteArray truncated = fixture(65);
    truncated.chop(30);
    const QString textFile = inFolder(QStringLiteral("Old.stc"));
    // The same arithmetic as in the damaged-file test: the line after the last partial line.
    const int lineAfterEnd = static_cast<int>(truncated.count('\n')) + 2;
    const QByteArray duplicates = fixture(60, {QStringLiteral("A"), QStringLiteral("A")});
    // A one-campaign file with N line ends has N lines, so in the two-campaign file the second
    // campaign's name is on line N + 1.
    const int secondCampaign = static_cast<int>(fixture(60, {QStringLiteral("A")}).count('\n')) + 1;
    struct Case { const char *name; QByteArray bytes; QString message; };
    // A file that is too old gets its own message. The other cases show "Error 13525:", then the
    // reader's number and description, with the line and the file.
    const Case cases[] = {
        {"too old", "27\r\n", QStringLiteral("Cannot load list because the version of your configuration file is too old.")},
        {"empty", "", QStringLiteral("Error 13525: 3170 The file has no version line (line 1 of '%1')").arg(textFile)},
        {"cut off", truncated, QStringLiteral("Error 13525: 62 Input past end of file (line %1 of '%2')").arg(lineAfterEnd).arg(textFile)},
        {"two campaigns of one name", duplicates,
         QStringLiteral("Error 13525: 457 This key is already associated with an element of this collection: \"A\" "
                        "(line %1 of '%2')").arg(secondCampaign).arg(textFile)},
    };
    for (const Case &c : cases) {
        WriteFile(textFile, c.bytes);
        UseConfiguration(textFile);
        ScriptedPrompts seen;
        CampaignCollection campaigns;
        start(campaigns);
        EXPECT_EQ(seen.texts(), QStringList{c.message}) << c.name;
        EXPECT_EQ(ConfigurationInUse(), textFile) << c.name;
        EXPECT_EQ(campaigns.Count(), 0) << c.name;
        // Checks that no database was written, since only a successful read may create one.
        EXPECT_TRUE(files().filter(QStringLiteral(".stb")).isEmpty()) << c.name << qPrintable(files().join(QLatin1Char(' ')));
        EXPECT_EQ(FileBytes(textFile), c.bytes) << c.name;
    }
}

} // namespace
