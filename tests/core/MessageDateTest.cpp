/*
 * Checks the parts of a mail Date header: the month and day abbreviations, the zone offset text,
 * and the full header for a given moment or for the present. LocalZone sets the TZ environment
 * variable for one scope and calls tzset so the C library rereads it. On destruction it restores
 * the previous value, or unsets TZ if it had none, and calls tzset again. Tests that depend on the
 * local zone create a LocalZone first and keep it alive until the header has been built.
 */
#include "core/MessageDate.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <ctime>

namespace {

// Runs a test in another local time zone and puts the previous one back.
class LocalZone
{
public:
    // The old TZ value is captured in the initializer list before qputenv overwrites it, and
    // m_hadZone tells an empty TZ apart from an unset one.
    explicit LocalZone(const char *zone)
        : m_hadZone(qEnvironmentVariableIsSet("TZ")), m_previous(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~LocalZone()
    {
        if (m_hadZone)
            qputenv("TZ", m_previous);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    bool m_hadZone;
    QByteArray m_previous;
};

TEST(MessageDate, AbbreviationsOutsideTheirRangeAreEmpty)
{
    // Both tables have empty strings at each end. Months run from 1 to 12 and days from 1 (Sun) to
    // 7 (Sat), and any number outside its range gives an empty string, including -1.
    const char *months[] = {"", "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec", ""};
    for (int month = 0; month <= 13; ++month)
        EXPECT_EQ(MonthAbbreviation(month).toStdString(), months[month]) << month;
    EXPECT_EQ(MonthAbbreviation(-1), QString());

    const char *days[] = {"", "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", ""};
    for (int day = 0; day <= 8; ++day)
        EXPECT_EQ(DayAbbreviation(day).toStdString(), days[day]) << day;
}

TEST(MessageDate, OffsetIsTheZonesStandardOffset)
{
    struct Case { const char *zone, *expected; };
    // The expected text is always the zone's standard offset. Sydney's daylight saving in January
    // still gives +1000, Dublin gives +0000, half-hour and quarter-hour zones keep their minutes,
    // and an unknown zone name falls back to +0000.
    const Case cases[] = {
        {"Europe/Berlin", "+0100"},
        {"America/New_York", "-0500"},
        {"Australia/Sydney", "+1000"},    // daylight saving in January
        {"Europe/London", "+0000"},
        {"Europe/Dublin", "+0000"},       // tz data's negative daylight saving
        {"Asia/Kolkata", "+0530"},
        {"America/St_Johns", "-0330"},
        {"Asia/Kathmandu", "+0545"},
        {"Pacific/Chatham", "+1245"},
        {"UTC", "+0000"},
        {"Not/AZone", "+0000"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TimeZoneOffsetText(QTimeZone(c.zone)).toStdString(), c.expected) << c.zone;
    // A fixed offset of -3 hours gives -0300, and a default-constructed QTimeZone, which is
    // invalid, gives +0000.
    EXPECT_EQ(TimeZoneOffsetText(QTimeZone(-3 * 3600)), QStringLiteral("-0300"));
    EXPECT_EQ(TimeZoneOffsetText(QTimeZone()), QStringLiteral("+0000"));
}

TEST(MessageDate, LocalOffsetFollowsTheSystemZone)
{
    {
        // Without an argument, the offset follows the process's local zone, so each scope sets TZ
        // before asking. An unknown zone name gives +0000.
        LocalZone zone("America/New_York");
        EXPECT_EQ(TimeZoneOffsetText(), QStringLiteral("-0500"));
    }
    {
        LocalZone zone("Asia/Kolkata");
        EXPECT_EQ(TimeZoneOffsetText(), QStringLiteral("+0530"));
    }
    {
        LocalZone zone("Nowhere/Unknown");
        EXPECT_EQ(TimeZoneOffsetText(), QStringLiteral("+0000"));
    }
}

TEST(MessageDate, HeaderNamesTheMomentItWasBuiltFor)
{
    struct Case { int y, mo, d, h, mi, s; const char *zone, *expected; };
    // The header uses the offset in effect at that moment, not the standard one. Berlin in July
    // gives +0200, and St John's on 12 March 2025, after its daylight-saving start, gives -0230
    // rather than -0330. Single-digit days have no leading zero.
    const Case cases[] = {
        {2003, 1, 5, 14, 3, 7, "Europe/Berlin", "Sun, 5 Jan 2003 14:03:07 +0100"},
        // summer time: the offset in effect, or the header would be an hour off
        {2003, 7, 5, 9, 5, 1, "Europe/Berlin", "Sat, 5 Jul 2003 09:05:01 +0200"},
        {2024, 2, 29, 23, 59, 59, "America/New_York", "Thu, 29 Feb 2024 23:59:59 -0500"},
        {2024, 12, 16, 0, 0, 0, "Asia/Kolkata", "Mon, 16 Dec 2024 00:00:00 +0530"},
        {2025, 3, 12, 8, 30, 0, "America/St_Johns", "Wed, 12 Mar 2025 08:30:00 -0230"},
    };
    for (const auto &c : cases) {
        const QDateTime moment(QDate(c.y, c.mo, c.d), QTime(c.h, c.mi, c.s), QTimeZone(c.zone));
        const QString header = MessageDateHeader(moment);
        EXPECT_EQ(header.toStdString(), c.expected);
        // Parsed back as RFC 2822, the header must name the same instant in UTC, so its weekday,
        // date, time and offset all agree.
        EXPECT_EQ(QDateTime::fromString(header, Qt::RFC2822Date).toUTC(), moment.toUTC()) << c.expected;
    }
}

TEST(MessageDate, HeaderWithoutMomentIsTheLocalClockNow)
{
    LocalZone zone("Europe/Berlin");
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const QString header = MessageDateHeader();
    const QDateTime after = QDateTime::currentDateTimeUtc();

    // The offset may be +0100 or +0200, depending on whether Berlin is on summer time when the
    // test runs.
    static const QRegularExpression shape(QStringLiteral(
        "^(Sun|Mon|Tue|Wed|Thu|Fri|Sat), [1-9]\\d? (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
        "\\d{4} \\d\\d:\\d\\d:\\d\\d \\+0[12]00$"));
    EXPECT_TRUE(shape.match(header).hasMatch()) << header.toStdString();
    const QDateTime stated = QDateTime::fromString(header, Qt::RFC2822Date);
    // The header carries whole seconds, so the times are compared to the second and the stated
    // time must fall between the two clock readings.
    EXPECT_GE(stated.toSecsSinceEpoch(), before.toSecsSinceEpoch()) << header.toStdString();
    EXPECT_LE(stated.toSecsSinceEpoch(), after.toSecsSinceEpoch()) << header.toStdString();
}

} // namespace
