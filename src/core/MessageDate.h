#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>

// Pieces of the "Date:" header of a message.

// 1-12 give "Jan" ... "Dec"; any other number the empty text.
QString MonthAbbreviation(int month);
// 1-7 give "Sun" ... "Sat" (Sunday is 1); any other number the empty text.
QString DayAbbreviation(int weekday);

// The standard (never daylight-saving) offset of a zone from UTC, as "+0100" or "-0500";
// "+0000" when the zone is unknown. Without an argument: the local zone.
QString TimeZoneOffsetText();
QString TimeZoneOffsetText(const QTimeZone &zone);

// "Sun, 5 Jan 2003 14:03:07 +0100" for the local clock now, or for a given moment in the
// time zone that moment carries.
QString MessageDateHeader();
QString MessageDateHeader(const QDateTime &moment);
