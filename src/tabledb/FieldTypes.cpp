/*
 * Defines the column model (type codes, column and table definitions) and converts values between
 * the forms the engine uses. CoerceToField is the entry point for assignment: it dispatches on the
 * column type to numberOf, booleanOf, wholeNumber, textOf and the date helpers, and returns either
 * a converted QVariant or an engine error. Dates move between QDateTime, day numbers counted from
 * kDayZero and two text forms. ParseDateText and DateFromDayNumber first call
 * ResolveLocalTimeZoneOnce. Both text writers share DateTextWriter, a fixed buffer filled digit by
 * digit, and fall back to QDateTime::toString outside four-digit years.
 */
#include "tabledb/FieldTypes.h"

#include <QRegularExpression>
#include <QUuid>

#include <cmath>
#include <limits>
#include <mutex>

// Only the fifteen codes listed count; any other int, including the gaps such as 13, 14 and 17, is
// unknown.
bool IsKnownFieldType(int type)
{
    switch (type) {
    case FieldType::Boolean: case FieldType::Byte: case FieldType::Integer: case FieldType::Long:
    case FieldType::Currency: case FieldType::Single: case FieldType::Double: case FieldType::Date:
    case FieldType::Binary: case FieldType::Text: case FieldType::LongBinary: case FieldType::Memo:
    case FieldType::Guid: case FieldType::BigInt: case FieldType::Decimal:
        return true;
    default:
        return false;
    }
}

bool IsTextFieldType(int type)
{
    return type == FieldType::Text || type == FieldType::Memo;
}

// Date, Text, Memo, the binary types and Guid are not numeric; Boolean, Currency and Decimal are.
bool IsNumericFieldType(int type)
{
    switch (type) {
    case FieldType::Boolean: case FieldType::Byte: case FieldType::Integer: case FieldType::Long:
    case FieldType::Currency: case FieldType::Single: case FieldType::Double: case FieldType::BigInt:
    case FieldType::Decimal:
        return true;
    default:
        return false;
    }
}

// Only Text and Binary keep a size. A Text size outside 1 to 255 becomes 255, so both MakeField(n,
// Text, 300) and size 0 give 255. Binary takes any positive size, or else 255. Every other type
// keeps size 0, whatever was passed.
FieldDef MakeField(const QString &name, int type, int size)
{
    FieldDef field;
    field.name = name;
    field.type = type;
    if (type == FieldType::Text)
        field.size = (size > 0 && size <= kMaxTextSize) ? size : kMaxTextSize;
    else if (type == FieldType::Binary)
        field.size = size > 0 ? size : kMaxTextSize;
    return field;
}

FieldDef MakeAutoIncrementField(const QString &name)
{
    // Auto-increment columns are always Long; only the attribute bit marks them, and
    // isAutoIncrement reads it back.
    FieldDef field = MakeField(name, FieldType::Long);
    field.attributes = kAutoIncrField;
    return field;
}

// Linear scan; when two names differ only in case, the first one wins.
int FieldIndexOf(const QList<FieldDef> &fields, const QString &name)
{
    for (int i = 0; i < fields.size(); ++i) {
        if (fields[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

int TableDef::fieldIndex(const QString &fieldName) const
{
    return FieldIndexOf(fields, fieldName);
}

QStringList TableDef::fieldNames() const
{
    QStringList names;
    for (const FieldDef &field : fields)
        names << field.name;
    return names;
}

namespace {

// Day numbers count from this moment: day 0 is this date at midnight, day 1 is 31 Dec 1899.
const QDateTime kDayZero(QDate(1899, 12, 30), QTime(0, 0));

ErrorInfo conversionError()
{
    return EngineError(DbError::ConversionError);
}

// Bool is not in this list; numberOf and booleanOf handle it before asking, so true maps to -1
// rather than 1.
bool isNumberVariant(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
    case QMetaType::Double: case QMetaType::Float: case QMetaType::Short: case QMetaType::UShort:
    case QMetaType::Long: case QMetaType::ULong: case QMetaType::Char: case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

// A value as a number the way the engine reads it; nothing when it is not one.
std::optional<double> numberOf(const QVariant &value)
{
    // The engine's true is -1, so true gives -1.0 and false gives 0.0.
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? -1.0 : 0.0;
    if (isNumberVariant(value))
        return value.toDouble();
    // Dates become day numbers, so 31 Dec 1899 06:00 gives 1.25.
    if (value.typeId() == QMetaType::QDateTime || value.typeId() == QMetaType::QDate)
        return DayNumberFromDate(value.toDateTime());
    // Texts, and byte arrays read as text, are trimmed first. A finite number wins over the words,
    // so " 2.5 " gives 2.5. A non-finite parse is not taken and falls through to the True/False
    // check, then to nothing.
    if (value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray) {
        const QString text = value.toString().trimmed();
        bool ok = false;
        const double number = text.toDouble(&ok);
        if (ok && std::isfinite(number))
            return number;
        if (text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
            return -1.0;
        if (text.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
            return 0.0;
    }
    return std::nullopt;
}

// Words come before numbers: "Yes" is true and "off" is false. Any other value goes through
// numberOf, where zero is false and anything else true, so "-1" and "2" are both true and "maybe"
// gives nothing.
std::optional<bool> booleanOf(const QVariant &value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString().trimmed();
        for (const char *word : {"True", "Yes", "On"}) {
            if (text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0)
                return true;
        }
        for (const char *word : {"False", "No", "Off"}) {
            if (text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0)
                return false;
        }
    }
    if (const auto number = numberOf(value))
        return *number != 0;
    return std::nullopt;
}

// Converts to a whole number within [low, high]. It returns an int when high fits an int (Byte,
// Integer, Long) and a qlonglong otherwise; anything outside the range is a conversion error.
DbResult<QVariant> wholeNumber(const QVariant &value, double low, double high)
{
    // A whole number given as one stays exact beyond the 53 bits a double holds.
    bool whole = false;
    qlonglong exact = 0;
    // Only these integer types and texts take the exact path; a text like "12.5" fails toLongLong
    // and goes on through numberOf, rounding to 12.
    if (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int || value.typeId() == QMetaType::UInt)
        exact = value.toLongLong(&whole);
    else if (value.typeId() == QMetaType::QString)
        exact = value.toString().trimmed().toLongLong(&whole);
    if (whole) {
        // The bounds are doubles, so the exact value is compared after conversion to double; 256
        // for a Byte fails here.
        if (double(exact) < low || double(exact) > high)
            return conversionError();
        if (high <= std::numeric_limits<int>::max())
            return QVariant(static_cast<int>(exact));
        return QVariant(exact);
    }
    const auto number = numberOf(value);
    if (!number)
        return conversionError();
    // Half-way values go to the even neighbour, as the engine rounds.
    const double rounded = std::nearbyint(*number);
    // The range is checked after rounding, so 255.4 still fits a Byte while 255.6 does not.
    if (rounded < low || rounded > high)
        return conversionError();
    if (high <= std::numeric_limits<int>::max())
        return QVariant(static_cast<int>(rounded));
    return QVariant(static_cast<qlonglong>(rounded));
}

// Text form of a value for Text, Memo, binary and Guid columns. Booleans become True/False,
// floating values keep up to 15 significant digits (0.1 stays "0.1"), dates take the display form,
// and anything else goes through QVariant::toString.
QString textOf(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Double:
    case QMetaType::Float:
        return QString::number(value.toDouble(), 'g', 15);
    case QMetaType::QDateTime:
        return DisplayDateText(value.toDateTime());
    case QMetaType::QDate:
        return DisplayDateText(QDateTime(value.toDate(), QTime(0, 0)));
    default:
        return value.toString();
    }
}

} // namespace

DbResult<QVariant> CoerceToField(const FieldDef &field, const QVariant &value)
{
    // Null or invalid input stays null for every column type, before any type check.
    if (!value.isValid() || value.isNull())
        return QVariant();
    switch (field.type) {
    case FieldType::Boolean: {
        const auto flag = booleanOf(value);
        if (!flag)
            return conversionError();
        return QVariant(*flag);
    }
    case FieldType::Byte:
        return wholeNumber(value, 0, 255);
    case FieldType::Integer:
        return wholeNumber(value, std::numeric_limits<qint16>::min(), std::numeric_limits<qint16>::max());
    case FieldType::Long:
        return wholeNumber(value, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max());
    case FieldType::BigInt:
        // BigInt's bounds are double approximations of the 64-bit limits.
        return wholeNumber(value, -9.2233720368547758e18, 9.2233720368547758e18);
    case FieldType::Currency: {
        const auto number = numberOf(value);
        if (!number)
            return conversionError();
        // Currency keeps four decimals: 1.23456 times 10000 is 12345.6, which rounds to 12346 and
        // gives 1.2346.
        return QVariant(std::nearbyint(*number * 10000.0) / 10000.0);
    }
    case FieldType::Single:
    case FieldType::Double:
    case FieldType::Decimal: {
        const auto number = numberOf(value);
        if (!number)
            return conversionError();
        // Single values pass through float, so they keep only float precision widened back to
        // double; Double and Decimal keep the number as it is.
        if (field.type == FieldType::Single)
            return QVariant(static_cast<double>(static_cast<float>(*number)));
        return QVariant(*number);
    }
    case FieldType::Date: {
        // Date columns accept date values, date texts, and numbers as day numbers. A Bool is
        // refused, and so is a numeric text such as "2", since it is parsed as a date text rather
        // than a day number.
        if (value.typeId() == QMetaType::QDateTime)
            return QVariant(value.toDateTime());
        if (value.typeId() == QMetaType::QDate)
            return QVariant(QDateTime(value.toDate(), QTime(0, 0)));
        if (value.typeId() == QMetaType::QString) {
            if (const auto date = ParseDateText(value.toString()))
                return QVariant(*date);
            return conversionError();
        }
        if (isNumberVariant(value))
            return QVariant(DateFromDayNumber(value.toDouble()));
        return conversionError();
    }
    case FieldType::Text:
    case FieldType::Memo: {
        const QString text = textOf(value);
        // The limit counts UTF-16 code units of the converted text and applies only to a Text
        // column with a size; Memo has no limit.
        if (field.type == FieldType::Text && field.size > 0 && text.size() > field.size)
            return EngineError(DbError::FieldTooSmall);
        return QVariant(text);
    }
    case FieldType::Binary:
    case FieldType::LongBinary: {
        // Byte arrays are taken as they are; any other value is stored as the UTF-8 of its text
        // form.
        const QByteArray bytes = value.typeId() == QMetaType::QByteArray ? value.toByteArray()
                                                                         : textOf(value).toUtf8();
        if (field.type == FieldType::Binary && field.size > 0 && bytes.size() > field.size)
            return EngineError(DbError::FieldTooSmall);
        return QVariant(bytes);
    }
    case FieldType::Guid: {
        // The value's text must parse as a GUID. The result is always the braced, upper-case form,
        // the same form JetFile gives replication ids.
        const QUuid id(textOf(value));
        if (id.isNull())
            return conversionError();
        return QVariant(id.toString(QUuid::WithBraces).toUpper());
    }
    default:
        // Unknown type codes pass the value through unchanged.
        return value;
    }
}

void ResolveLocalTimeZoneOnce()
{
#if defined(__GLIBC__)
    // call_once keeps the check and the setting to one time per process, even when threads race to
    // the first date.
    static std::once_flag once;
    std::call_once(once, [] {
        // glibc reads the zone from this file when TZ is unset; with the name given it
        // compares the name on later conversions instead of checking the file each time.
        // Qt takes this very value to mean "the system's zone". qputenv holds the lock
        // Qt holds around its own tzset().
        if (!qEnvironmentVariableIsSet("TZ"))
            qputenv("TZ", ":/etc/localtime");
    });
#endif
}

// Tries the US form first, then ISO, then a time alone. For example, "3/7/05 2:05 PM" gives 7 Mar
// 2005 14:05. A two-digit year below 30 lands in the 2000s and any other in the 1900s, so "99" is
// 1999.
std::optional<QDateTime> ParseDateText(const QString &text)
{
    ResolveLocalTimeZoneOnce();
    static const QRegularExpression usDate(QStringLiteral(R"(^(\d{1,2})/(\d{1,2})/(\d{2}|\d{4})(?:\s+(.*))?$)"));
    static const QRegularExpression isoDate(QStringLiteral(R"(^(\d{4})-(\d{1,2})-(\d{1,2})(?:[ T](.*))?$)"));
    static const QRegularExpression timeOfDay(
        QStringLiteral(R"(^(\d{1,2}):(\d{2})(?::(\d{2}))?\s*(AM|PM|A|P)?$)"),
        QRegularExpression::CaseInsensitiveOption);

    const QString trimmed = text.trimmed();
    // Default date for a time alone, the same as kDayZero's date.
    QDate date(1899, 12, 30);
    QString timeText;
    QRegularExpressionMatch match = usDate.match(trimmed);
    if (match.hasMatch()) {
        int year = match.captured(3).toInt();
        if (match.captured(3).size() == 2)
            year += year < 30 ? 2000 : 1900;
        // The US form is month first: captured(1) is the month and captured(2) the day. An
        // impossible date such as 2/30/2005 makes an invalid QDate, which is refused below.
        date = QDate(year, match.captured(1).toInt(), match.captured(2).toInt());
        timeText = match.captured(4).trimmed();
    } else if ((match = isoDate.match(trimmed)).hasMatch()) {
        date = QDate(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
        timeText = match.captured(4).trimmed();
    } else {
        timeText = trimmed;
        // An empty or blank text is no date.
        if (timeText.isEmpty())
            return std::nullopt;
    }
    if (!date.isValid())
        return std::nullopt;

    QTime time(0, 0);
    if (!timeText.isEmpty()) {
        const QRegularExpressionMatch t = timeOfDay.match(timeText);
        if (!t.hasMatch())
            return std::nullopt;
        int hour = t.captured(1).toInt();
        const QString half = t.captured(4).toUpper();
        if (!half.isEmpty()) {
            if (hour < 1 || hour > 12)
                return std::nullopt;
            // 12 AM becomes 0 and 12 PM stays 12 (12 % 12 is 0, plus 12 for P), while 2 PM becomes
            // 14. Without AM/PM the hour is taken as it is, so 14:00 works but 25:00 fails the
            // validity check.
            hour = hour % 12 + (half.startsWith(QLatin1Char('P')) ? 12 : 0);
        }
        // A missing seconds group is an empty capture, which toInt reads as 0.
        time = QTime(hour, t.captured(2).toInt(), t.captured(3).toInt());
        if (!time.isValid())
            return std::nullopt;
    }
    return QDateTime(date, time);
}

QDateTime DateFromDayNumber(double days)
{
    ResolveLocalTimeZoneOnce();
    // Before day zero the fraction still counts forward from midnight, as the engine does.
    const double whole = std::trunc(days);
    const double fraction = std::fabs(days - whole);
    qint64 seconds = std::llround(fraction * 86400.0);
    QDate day = kDayZero.date().addDays(static_cast<qint64>(whole));
    // Rounding to whole seconds can reach a full day: 1.9999999 gives 86400 seconds, which becomes
    // midnight of 1 Jan 1900.
    if (seconds >= 86400) {
        day = day.addDays(1);
        seconds -= 86400;
    }
    // Wall-clock time of that day, never shifted by a change of daylight saving time.
    return QDateTime(day, QTime::fromMSecsSinceStartOfDay(static_cast<int>(seconds * 1000)));
}

// Inverse of DateFromDayNumber. Before day zero the fraction is subtracted, so 29 Dec 1899 06:00
// gives -1 - 0.25 = -1.25; milliseconds are kept in the fraction.
double DayNumberFromDate(const QDateTime &date)
{
    const qint64 days = kDayZero.date().daysTo(date.date());
    const double fraction = date.time().msecsSinceStartOfDay() / 86400000.0;
    return days >= 0 ? days + fraction : days - fraction;
}

namespace {

// Date texts put together by hand: every date of every row of a list is shown or stored
// this way, and a format string is parsed anew on each call.
class DateTextWriter
{
public:
    // Writes value in decimal, padded with leading zeros to at least digits: put(7, 2) writes "07"
    // and put(2005, 1) writes "2005". The reverse buffer holds four digits; years are kept to four
    // by handles, and every other part stays below 100.
    void put(int value, int digits)
    {
        char16_t reversed[4];
        int n = 0;
        do {
            reversed[n++] = char16_t(u'0' + value % 10);
            value /= 10;
        } while (value > 0 || n < digits);
        while (n > 0)
            m_text[m_at++] = reversed[--n];
    }
    void put(char16_t c) { m_text[m_at++] = c; }
    // m_text is not zero-terminated; only the first m_at characters go into the QString.
    QString text() const { return QString(reinterpret_cast<const QChar *>(m_text), m_at); }

    // Years of four digits only; the rest take the general way.
    static bool handles(const QDate &day) { return day.isValid() && day.year() >= 1000 && day.year() <= 9999; }

private:
    // Room for 32 characters; the longest text written, as in "12/31/9999 11:59:59 PM", is 22.
    char16_t m_text[32];
    int m_at = 0;
};

} // namespace

// Writes 24-hour time and drops milliseconds. Years outside 1000 to 9999, or an invalid date, go
// through QDateTime::toString instead.
QString IsoDateText(const QDateTime &date)
{
    const QDate day = date.date();
    if (!DateTextWriter::handles(day))
        return date.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    int year = 0, month = 0, dayOfMonth = 0;
    day.getDate(&year, &month, &dayOfMonth);
    const QTime time = date.time();
    DateTextWriter text;
    text.put(year, 4);
    text.put(u'-');
    text.put(month, 2);
    text.put(u'-');
    text.put(dayOfMonth, 2);
    text.put(u' ');
    text.put(time.hour(), 2);
    text.put(u':');
    text.put(time.minute(), 2);
    text.put(u':');
    text.put(time.second(), 2);
    return text.text();
}

// Month and day are unpadded. The time appears only when not exactly midnight (milliseconds
// included), on a 12-hour clock: 14:05:09 gives "2:05:09 PM" and 00:30 gives "12:30:00 AM".
QString DisplayDateText(const QDateTime &date)
{
    const QDate day = date.date();
    if (DateTextWriter::handles(day)) {
        DateTextWriter text;
        int year = 0, month = 0, dayOfMonth = 0;
        day.getDate(&year, &month, &dayOfMonth);
        text.put(month, 1);
        text.put(u'/');
        text.put(dayOfMonth, 1);
        text.put(u'/');
        text.put(year, 4);
        const QTime time = date.time();
        if (time.hour() != 0 || time.minute() != 0 || time.second() != 0 || time.msec() != 0) {
            text.put(u' ');
            text.put(time.hour() % 12 == 0 ? 12 : time.hour() % 12, 1);
            text.put(u':');
            text.put(time.minute(), 2);
            text.put(u':');
            text.put(time.second(), 2);
            text.put(u' ');
            text.put(time.hour() < 12 ? u'A' : u'P');
            text.put(u'M');
        }
        return text.text();
    }
    // Same layout through QDateTime::toString, for dates the writer does not take.
    const QString dayText = date.toString(QStringLiteral("M/d/yyyy"));
    if (date.time() == QTime(0, 0))
        return dayText;
    return dayText + QLatin1Char(' ') + date.toString(QStringLiteral("h:mm:ss AP"));
}
