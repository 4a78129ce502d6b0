#pragma once

#include "tabledb/EngineErrors.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

// Column type codes as stored lists and callers know them.
namespace FieldType {
inline constexpr int Boolean = 1;
inline constexpr int Byte = 2;
inline constexpr int Integer = 3;   // 16-bit
inline constexpr int Long = 4;      // 32-bit
inline constexpr int Currency = 5;
inline constexpr int Single = 6;
inline constexpr int Double = 7;
inline constexpr int Date = 8;
inline constexpr int Binary = 9;
inline constexpr int Text = 10;     // up to 255 characters
inline constexpr int LongBinary = 11;
inline constexpr int Memo = 12;
inline constexpr int Guid = 15;
inline constexpr int BigInt = 16;
inline constexpr int Decimal = 20;
} // namespace FieldType

// Attribute of a Long column whose value the engine assigns to each new row.
inline constexpr int kAutoIncrField = 16;
inline constexpr int kMaxTextSize = 255;

bool IsKnownFieldType(int type);
bool IsTextFieldType(int type);
bool IsNumericFieldType(int type);   // Boolean counts: it is stored as a number

struct FieldDef {
    QString name;
    int type = FieldType::Text;
    int size = 0;                 // characters of a Text column, else 0
    int attributes = 0;           // kAutoIncrField
    bool allowZeroLength = true;
    bool required = false;
    bool updatable = true;        // false for a record set's computed or read-only column

    bool isAutoIncrement() const { return (attributes & kAutoIncrField) != 0; }
};

// A column as a caller creates it: a Text column without size gets the largest.
FieldDef MakeField(const QString &name, int type, int size = 0);
FieldDef MakeAutoIncrementField(const QString &name);

struct IndexDef {
    QString name;
    QStringList fields;
    bool primary = false;
    bool unique = false;
    bool required = false;
    bool ignoreNulls = false;
};

struct TableDef {
    QString name;
    QList<FieldDef> fields;
    QList<IndexDef> indexes;

    // Position of a column, names compared regardless of case; -1 when absent.
    int fieldIndex(const QString &fieldName) const;
    QStringList fieldNames() const;
};

// Position of a column in a list, names compared regardless of case; -1 when absent.
int FieldIndexOf(const QList<FieldDef> &fields, const QString &name);

// A value made fit for a column the way the engine converts on assignment: numbers to
// text and back, "True"/"Yes"/-1 to booleans, US and ISO date texts to dates. A null
// stays null. Errors: 3421 for a value that does not convert or is out of the column's
// range, 3163 for a text longer than its column.
DbResult<QVariant> CoerceToField(const FieldDef &field, const QVariant &value);

// Local date-times come from the C library, which with TZ unset looks at the system's
// zone file again on every conversion. Naming that same file in TZ, once per process
// before dates are made, has it read once; every value stays as it was. Called by the
// row readers and the date helpers below, so callers need not.
void ResolveLocalTimeZoneOnce();

// Dates as the engine reads them from text: "m/d/yyyy", "m/d/yy", "yyyy-MM-dd", each
// with an optional time "h:mm[:ss]" and "AM"/"PM"; a time alone falls on 30 Dec 1899.
std::optional<QDateTime> ParseDateText(const QString &text);
// Day numbers with a fraction for the time, counted from 30 Dec 1899.
QDateTime DateFromDayNumber(double days);
double DayNumberFromDate(const QDateTime &date);
// The stored form of a date: "yyyy-MM-dd HH:mm:ss".
QString IsoDateText(const QDateTime &date);
// A date as text the way the engine shows it: "3/7/2005", "3/7/2005 2:05:09 PM".
QString DisplayDateText(const QDateTime &date);
