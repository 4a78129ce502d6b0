/*
 * Unit tests for reading the recipient lists a client transmits, for parsing send-dialog schedule
 * texts, and for the Windows-1252 codec. ParseRecipientLines handles the test-job form, where all
 * values run together separated by ';' and are grouped by the field count from
 * FieldNamesOfFieldsLine. DecodeTransmitArchive takes a base64 zip holding one file with a header
 * line, and ParseTransmitArchive takes the zip bytes directly. Both parsers can keep the
 * recipients or only count them. zipBase64 builds test archives with ZipArchive.
 */
#include "core/Windows1252.h"
#include "TransmitFile.h"
#include "ZipArchive.h"

#include <QtEndian>


#include <gtest/gtest.h>

namespace {

QString zipBase64(const QList<QPair<QString, QByteArray>> &entries)
{
    return QString::fromLatin1(ZipArchive(entries).toBase64());
}

TEST(TransmitFile, TestJobLinesRunTogetherAreSplitByTheFieldCount)
{
    RecipientList list;
    QString error;
    const QString fields = QStringLiteral("[Email]\n[First]\n[Note]\n");
    // Accented values close their references with ";" as well: they must neither add
    // recipients nor move values to the next one.
    ASSERT_TRUE(ParseRecipientLines(QStringLiteral("a@x.org;Ann;a:semicolonb;b@x.org;Ren&eacute;e;line1:crlfline2 &#x96; &#1046;;"
                                                   "c@x.org;Zo&euml;;caf&#38;eacute;"),
                                    FieldNamesOfFieldsLine(fields), list, &error)) << error.toStdString();
    // Email is the address column, so it is not listed among the field names.
    EXPECT_EQ(list.fieldNames, (QStringList{QStringLiteral("First"), QStringLiteral("Note")}));
    // Nine values over three fields give three recipients. ":semicolon" and ":crlf" come out as
    // ';' and CRLF.
    EXPECT_EQ(list.count, 3);
    ASSERT_EQ(list.recipients.size(), 3);
    EXPECT_EQ(list.recipients[0].address, QStringLiteral("a@x.org"));
    EXPECT_EQ(list.recipients[0].values, (QStringList{QStringLiteral("Ann"), QStringLiteral("a;b")}));
    EXPECT_EQ(list.recipients[1].values,
              (QStringList{QStringLiteral("Ren\u00e9e"), QStringLiteral("line1\r\nline2 \u2013 \u0416")}));
    // "caf&#38;eacute" is decoded once, giving "caf&eacute", which is not decoded again.
    EXPECT_EQ(list.recipients[2].values, (QStringList{QStringLiteral("Zo\u00eb"), QStringLiteral("caf&eacute")}));

    // Counting checks what keeping checks.
    for (const RecipientDetail detail : {RecipientDetail::Kept, RecipientDetail::Counted}) {
        // Counted mode must accept and reject the same input as Kept mode and give the same count,
        // but keeps no recipients.
        EXPECT_TRUE(ParseRecipientLines(QStringLiteral("a@x.org;Ann;n;b@x.org;Bob;n;"), FieldNamesOfFieldsLine(fields), list, &error, detail));
        EXPECT_EQ(list.count, 2);
        EXPECT_EQ(list.recipients.size(), detail == RecipientDetail::Kept ? 2 : 0);
        struct Bad { const char *lines; const char *error; };
        // Two or four values over three fields end inside a recipient, and the message states how
        // many recipients were complete. An address of only spaces and CRLF counts as no address.
        // Recipients are numbered from 1.
        const Bad bad[] = {
            {"a@x.org;Ann;", "The recipient list ends inside a recipient (after 0 complete ones)."},
            {"a@x.org;Ann;b;trailing", "The recipient list ends inside a recipient (after 1 complete ones)."},
            {";Ann;b;", "Recipient 1 has no address."},
            {"a@x.org;Ann;b; \r\n ;Bob;c;", "Recipient 2 has no address."},
        };
        for (const Bad &b : bad) {
            EXPECT_FALSE(ParseRecipientLines(QString::fromLatin1(b.lines), FieldNamesOfFieldsLine(fields), list, &error, detail)) << b.lines;
            EXPECT_EQ(error.toStdString(), b.error);
        }
    }
}

TEST(TransmitFile, FieldsLineNamesAreTheHeadersNames)
{
    // The Email entry, blank lines and surrounding spaces are dropped, CRLF ends a line like LF,
    // and references are decoded, so "&#59;" gives ';'.
    EXPECT_EQ(FieldNamesOfFieldsLine(QStringLiteral("[Email]\n[First]\r\n\n [City] \n[&#1048;&#1084;&#1103;]\n[a&#59;b]\n")),
              (QStringList{QStringLiteral("First"), QStringLiteral("City"), QStringLiteral("\u0418\u043c\u044f"),
                           QStringLiteral("a;b")}));
}

TEST(TransmitFile, ArchiveHoldsHeaderAndOneLinePerRecipient)
{
    const QByteArray file = "Email;First;City;&#1048;&#1084;&#1103;;\r\n"
                            "ann@x.org;Ann;M\xfcnchen;x;\r\n"
                            "bob@x.org;;Caf&eacute; &#x96; &#1046;:semicolon;&#38;#38;\r\n";
    RecipientList list;
    QString error;
    ASSERT_TRUE(DecodeTransmitArchive(zipBase64({{QStringLiteral("Mailing2024-Transmit.txt"), file}}), 1 << 20, list,
                                      &error)) << error.toStdString();
    EXPECT_EQ(list.fieldNames, (QStringList{QStringLiteral("First"), QStringLiteral("City"), QStringLiteral("\u0418\u043c\u044f")}));
    ASSERT_EQ(list.recipients.size(), 2);
    EXPECT_EQ(list.recipients[0].values[1], QStringLiteral("M\u00fcnchen"));
    EXPECT_EQ(list.recipients[1].address, QStringLiteral("bob@x.org"));
    // An empty column stays a null string. Here too a reference closed by ';' is decoded once, so
    // "&#38;#38;" leaves "&#38" before the final separator.
    EXPECT_EQ(list.recipients[1].values,
              (QStringList{QString(), QStringLiteral("Caf\u00e9 \u2013 \u0416;"), QStringLiteral("&#38")}));

    // Counted, the same archive gives the same number.
    ASSERT_TRUE(ParseTransmitArchive(QByteArray::fromBase64(zipBase64({{QStringLiteral("t.txt"), file}}).toLatin1()), 1 << 20,
                                     list, &error, RecipientDetail::Counted));
    EXPECT_EQ(list.count, 2);
    EXPECT_TRUE(list.recipients.isEmpty());
}

// An archive whose directory states another size for its file than it holds.
QString zipBase64StatingSize(const QByteArray &file, quint32 statedSize)
{
    QByteArray zip = QByteArray::fromBase64(zipBase64({{QStringLiteral("a.txt"), file}}).toLatin1());
    // Finds the first central directory header by its zip signature. The 32-bit little-endian
    // value at offset 24 of that header is the entry's uncompressed size, which is overwritten
    // with the stated size. Without a match the archive is unchanged.
    const qsizetype directory = zip.indexOf(QByteArray("PK\x01\x02", 4));
    if (directory >= 0)
        qToLittleEndian(statedSize, zip.data() + directory + 24);
    return QString::fromLatin1(zip.toBase64());
}

TEST(TransmitFile, BadArchivesAreErrors)
{
    const QByteArray file = "Email;\r\na@x.org;\r\n";
    struct Case { const char *what; QString text; qint64 bound; };
    // The 18-byte file exceeds the bound of 5. Sixty base64 characters cut the archive after 45
    // bytes. Stated sizes below, above, and far beyond the 1<<20 (1048576) byte bound must all be
    // refused.
    const Case cases[] = {
        {"not base64", QStringLiteral("%%%%"), 1 << 20},
        {"empty", QString(), 1 << 20},
        {"base64 of no zip", QString::fromLatin1(QByteArray("hello world").toBase64()), 1 << 20},
        {"two entries", zipBase64({{QStringLiteral("a.txt"), file}, {QStringLiteral("b.txt"), file}}), 1 << 20},
        {"larger than the bound", zipBase64({{QStringLiteral("a.txt"), file}}), 5},
        {"no Email header", zipBase64({{QStringLiteral("a.txt"), QByteArray("Name;\r\nx;\r\n")}}), 1 << 20},
        {"header not ended", zipBase64({{QStringLiteral("a.txt"), QByteArray("Email;First\r\nx;y;\r\n")}}), 1 << 20},
        {"a line cut short", zipBase64({{QStringLiteral("a.txt"), QByteArray("Email;First;\r\nx;Caf&eacute;\r\n")}}), 1 << 20},
        {"truncated archive", zipBase64({{QStringLiteral("a.txt"), file}}).left(60), 1 << 20},
        {"stating less than it holds", zipBase64StatingSize(file, 4), 1 << 20},
        {"stating more than it holds", zipBase64StatingSize(file, 400), 1 << 20},
        {"stating more than the bound", zipBase64StatingSize(file, 0xFFFFFFFF), 1 << 20},
    };
    for (const auto &c : cases) {
        RecipientList list;
        QString error;
        EXPECT_FALSE(DecodeTransmitArchive(c.text, c.bound, list, &error)) << c.what;
        // Every failure must also give an error message.
        EXPECT_FALSE(error.isEmpty()) << c.what;
    }
}

TEST(TransmitFile, WrappedBase64IsAccepted)
{
    QString text = zipBase64({{QStringLiteral("t.txt"), QByteArray("Email;\r\na@x.org;\r\n")}});
    // CRLF goes in after every 76 characters. The step is 78 to skip over the two characters just
    // inserted.
    for (qsizetype i = 76; i < text.size(); i += 78)
        text.insert(i, QStringLiteral("\r\n"));
    RecipientList list;
    QString error;
    EXPECT_TRUE(DecodeTransmitArchive(text, 1 << 20, list, &error)) << error.toStdString();
}

TEST(Schedule, TextsFromTheSendDialog)
{
    struct Case { const char *text; bool ok; const char *start; int days; };
    // The date part is year/day/month and the time is read as UTC. SPREAD_n sets the days to n. An
    // empty text is accepted with no start. Hour 25, month 25 and a spread of 0 days are refused.
    const Case cases[] = {
        {"", true, "", 1},
        {"SCHEDULE_09:00_2004/25/07", true, "2004-07-25T09:00:00Z", 1},
        {"SPREAD_3_09:00_2004/25/07", true, "2004-07-25T09:00:00Z", 3},
        {"SCHEDULE_9:05_2005/01/01", true, "2005-01-01T09:05:00Z", 1},
        {"SCHEDULE_25:00_2004/25/07", false, "", 1},
        {"SCHEDULE_09:00_2004/07/25", false, "", 1},   // month 25
        {"SPREAD_0_09:00_2004/25/07", false, "", 1},
        {"SOMETIME", false, "", 1},
    };
    for (const auto &c : cases) {
        DeliverySchedule s;
        QString error;
        EXPECT_EQ(ParseScheduleText(QString::fromLatin1(c.text), s, &error), c.ok) << c.text;
        // The start and days are compared only for accepted texts that give a start.
        if (c.ok && *c.start) {
            EXPECT_EQ(s.start.toString(Qt::ISODate), QString::fromLatin1(c.start)) << c.text;
            EXPECT_EQ(s.days, c.days) << c.text;
        }
    }
}

TEST(Schedule, SpreadGivesEachDayItsShare)
{
    DeliverySchedule s;
    ASSERT_TRUE(ParseScheduleText(QStringLiteral("SPREAD_3_09:00_2004/25/07"), s, nullptr));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<int> perDay(3, 0);
    for (int i = 0; i < 10; ++i)
        ++perDay[int(s.start.daysTo(s.dueTime(i, 10, now)))];
    EXPECT_EQ(perDay, (QList<int>{4, 3, 3}));
    // A default schedule makes every recipient due at once.
    EXPECT_EQ(DeliverySchedule().dueTime(5, 10, now), now);
}

TEST(Codepage, Windows1252RoundTripAndReferencesForTheRest)
{
    EXPECT_EQ(DecodeWindows1252("\x80\x96\xe9"), QStringLiteral("\u20ac\u2013\u00e9"));
    // A character missing from the codepage becomes a decimal reference: U+4E2D is 20013.
    EXPECT_EQ(EncodeWindows1252(QStringLiteral("\u20ac\u00e9\u4e2d")), QByteArray("\x80\xe9&#20013;"));
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    // All 256 byte values must decode and then encode back unchanged.
    EXPECT_EQ(EncodeWindows1252(DecodeWindows1252(all)), all);
}

} // namespace
