#include "core/MessageDate.h"

#include <QDate>

#include <algorithm>
#include <array>

namespace {

const std::array<QString, 12> kMonths = {
    QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"), QStringLiteral("Apr"),
    QStringLiteral("May"), QStringLiteral("Jun"), QStringLiteral("Jul"), QStringLiteral("Aug"),
    QStringLiteral("Sep"), QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec"),
};

const std::array<QString, 7> kDays = {
    QStringLiteral("Sun"), QStringLiteral("Mon"), QStringLiteral("Tue"), QStringLiteral("Wed"),
    QStringLiteral("Thu"), QStringLiteral("Fri"), QStringLiteral("Sat"),
};

const QString kUnknownOffset = QStringLiteral("+0000");

QString offsetText(int seconds)
{
    const QChar sign = seconds < 0 ? QLatin1Char('-') : QLatin1Char('+');
    const int minutes = qAbs(seconds) / 60;
    return sign + QStringLiteral("%1%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

QString MonthAbbreviation(int month)
{
    return month >= 1 && month <= 12 ? kMonths[month - 1] : QString();
}

QString DayAbbreviation(int weekday)
{
    return weekday >= 1 && weekday <= 7 ? kDays[weekday - 1] : QString();
}

QString TimeZoneOffsetText(const QTimeZone &zone)
{
    if (!zone.isValid())
        return kUnknownOffset;
    // The tz database counts Ireland's winter time as a negative daylight saving, so Qt's
    // standard offset for Dublin reads +0100 all year. The offset wanted here is the one
    // other systems call standard, the lower of winter and summer.
    const int year = QDate::currentDate().year();
    const QDateTime january(QDate(year, 1, 15), QTime(12, 0), QTimeZone::utc());
    const QDateTime july(QDate(year, 7, 15), QTime(12, 0), QTimeZone::utc());
    const int standard = std::min({zone.standardTimeOffset(january), zone.standardTimeOffset(july),
                                   zone.offsetFromUtc(january), zone.offsetFromUtc(july)});
    return offsetText(standard);
}

QString TimeZoneOffsetText()
{
    return TimeZoneOffsetText(QTimeZone::systemTimeZone());
}

QString MessageDateHeader(const QDateTime &moment)
{
    const QDate date = moment.date();
    // Qt counts Monday as 1 and Sunday as 7.
    const int weekday = date.dayOfWeek() % 7 + 1;
    // The offset in effect at that moment: with the standard offset a summer date would
    // state a time one hour off.
    return DayAbbreviation(weekday) + QStringLiteral(", ") + QString::number(date.day()) + QLatin1Char(' ')
        + MonthAbbreviation(date.month()) + QLatin1Char(' ') + QStringLiteral("%1").arg(date.year(), 4, 10, QLatin1Char('0'))
        + QLatin1Char(' ') + moment.time().toString(QStringLiteral("HH:mm:ss")) + QLatin1Char(' ')
        + offsetText(moment.offsetFromUtc());
}

QString MessageDateHeader()
{
    return MessageDateHeader(QDateTime::currentDateTime());
}
