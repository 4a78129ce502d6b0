#pragma once

#include "core/ErrorReport.h"

#include <QList>
#include <QString>

#include <optional>

// The error numbers of the table-database engine. Stored lists, the configuration code
// and the list code react to these numbers, whatever engine sits underneath, so every
// engine maps its own failures onto them.
namespace DbError {
inline constexpr int Reserved = 3000;             // no closer number: the engine's own text
inline constexpr int InvalidArgument = 3001;
inline constexpr int TableExists = 3010;
inline constexpr int UpdateWithoutEdit = 3020;
inline constexpr int NoCurrentRecord = 3021;
inline constexpr int DuplicateKey = 3022;
inline constexpr int FileNotFound = 3024;
inline constexpr int DiskFull = 3026;
inline constexpr int ReadOnly = 3027;
inline constexpr int InvalidPassword = 3031;
inline constexpr int OutOfResources = 3035;
inline constexpr int DiskError = 3043;
inline constexpr int InvalidPath = 3044;
inline constexpr int DatabaseCorrupt = 3049;
inline constexpr int CannotOpenFile = 3051;
inline constexpr int TooFewParameters = 3061;
inline constexpr int SyntaxInExpression = 3075;
inline constexpr int TableNotFound = 3078;
inline constexpr int OdbcCallFailed = 3146;
inline constexpr int OdbcConnectionFailed = 3151;
inline constexpr int AmbiguousField = 3079;
inline constexpr int UndefinedFunction = 3085;
inline constexpr int FieldTooSmall = 3163;
inline constexpr int FieldNotUpdatable = 3164;
inline constexpr int RecordDeleted = 3167;
inline constexpr int FormatNotInstalled = 3170;
inline constexpr int FieldDefinedTwice = 3191;
inline constexpr int WriteConflict = 3197;
inline constexpr int DatabaseExists = 3204;
inline constexpr int OperationNotSupported = 3251;
inline constexpr int InvalidFieldType = 3259;
inline constexpr int TableLocked = 3262;
inline constexpr int ItemNotFound = 3265;
inline constexpr int NullNotAllowed = 3314;
inline constexpr int ZeroLengthNotAllowed = 3315;
inline constexpr int NotADatabase = 3343;
inline constexpr int ObjectClosed = 3420;
inline constexpr int ConversionError = 3421;
inline constexpr int CriteriaTypeMismatch = 3464;
} // namespace DbError

// The engine's error list: every number it raises with its description; a "|" in the
// description stands for the name or text the error is about.
struct EngineErrorEntry {
    int number;
    const char *description;
};
const QList<EngineErrorEntry> &EngineErrorList();

// The description of an error number with its "|" filled in.
QString EngineErrorDescription(int number, const QString &argument = QString());
ErrorInfo EngineError(int number, const QString &argument = QString());

// The outcome of an operation of the layer. It reads the other way round from a bool:
// EMPTY MEANS SUCCESS, and holding a value means the operation FAILED (the value is the
// error), so `if (DbStatus s = op())` enters its block on failure. A distinct type rather
// than an alias so that the compiler flags every call that drops the outcome unread.
struct [[nodiscard]] DbStatus : std::optional<ErrorInfo> {
    using std::optional<ErrorInfo>::optional;
    DbStatus() = default;
    DbStatus(std::optional<ErrorInfo> error) : std::optional<ErrorInfo>(std::move(error)) {}
};

// A value or the error that kept it from being read.
template <typename T>
struct [[nodiscard]] DbResult {
    T value{};
    DbStatus error;

    DbResult() = default;
    DbResult(T v) : value(std::move(v)) {}
    DbResult(ErrorInfo e) : error(std::move(e)) {}
    bool ok() const { return !error.has_value(); }
};
