/*
 * Keeps the engine's table of error numbers and their descriptions, and turns a number plus an
 * optional argument into the text and ErrorInfo the layer reports. EngineError calls
 * EngineErrorDescription, which searches EngineErrorList for the number and puts the argument
 * where the description has a "|". A number missing from the table falls back to the argument
 * itself.
 */
#include "tabledb/EngineErrors.h"

const QList<EngineErrorEntry> &EngineErrorList()
{
    // Built once, on the first call, as a function-local static, and returned by reference, so
    // every caller shares this one list. Reserved's description is only "|", so its text is
    // exactly the argument: (3000, "disk busy") gives "disk busy".
    static const QList<EngineErrorEntry> list = {
        {DbError::Reserved, "|"},
        {DbError::InvalidArgument, "Invalid argument."},
        {DbError::TableExists, "Table '|' already exists."},
        {DbError::UpdateWithoutEdit, "Update or CancelUpdate without AddNew or Edit."},
        {DbError::NoCurrentRecord, "No current record."},
        {DbError::DuplicateKey,
         "The changes you requested to the table were not successful because they would create "
         "duplicate values in the index, primary key, or relationship. Change the data in the field "
         "or fields that contain duplicate data, remove the index, or redefine the index to permit "
         "duplicate entries and try again."},
        {DbError::FileNotFound, "Could not find file '|'."},
        {DbError::DiskFull, "Not enough space on disk."},
        {DbError::ReadOnly, "Cannot update. Database or object is read-only."},
        {DbError::InvalidPassword, "Not a valid password."},
        {DbError::OutOfResources, "System resource exceeded."},
        {DbError::DiskError, "Disk or network error."},
        {DbError::InvalidPath,
         "'|' is not a valid path. Make sure that the path name is spelled correctly and that the "
         "folder exists."},
        {DbError::DatabaseCorrupt,
         "Cannot open database '|'. It may not be a database that this program recognizes, or the "
         "file may be corrupt."},
        {DbError::CannotOpenFile,
         "The database engine cannot open the file '|'. It is already opened exclusively by another "
         "user, or you need permission to view its data."},
        {DbError::TooFewParameters, "Too few parameters. Expected 1: '|' is not a field of the table."},
        {DbError::SyntaxInExpression, "Syntax error in query expression '|'."},
        {DbError::TableNotFound,
         "The database engine cannot find the input table or query '|'. Make sure it exists and "
         "that its name is spelled correctly."},
        {DbError::OdbcCallFailed, "ODBC--call failed."},
        {DbError::OdbcConnectionFailed, "ODBC--connection to '|' failed."},
        {DbError::AmbiguousField,
         "The specified field '|' could refer to more than one table listed in the FROM clause of "
         "your SQL statement."},
        {DbError::UndefinedFunction, "Undefined function '|' in expression."},
        {DbError::FieldTooSmall,
         "The field is too small to accept the amount of data you attempted to add. Try inserting "
         "or pasting less data."},
        {DbError::FieldNotUpdatable, "Field '|' cannot be updated."},
        {DbError::RecordDeleted, "Record is deleted."},
        {DbError::FormatNotInstalled, "Could not find installable ISAM for the format '|'."},
        {DbError::FieldDefinedTwice, "Cannot define field '|' more than once."},
        {DbError::WriteConflict,
         "The database engine stopped the process because you and another user are attempting to "
         "change the same data at the same time."},
        {DbError::DatabaseExists, "Database '|' already exists."},
        {DbError::OperationNotSupported, "Operation is not supported for this type of object."},
        {DbError::InvalidFieldType, "Invalid field data type."},
        {DbError::TableLocked, "Could not lock table '|'; currently in use by another person or process."},
        {DbError::ItemNotFound, "Item not found in this collection."},
        {DbError::NullNotAllowed,
         "The field '|' cannot contain a Null value because the Required property for this field "
         "is set to True. Enter a value in this field."},
        {DbError::ZeroLengthNotAllowed, "Field '|' cannot be a zero-length string."},
        {DbError::NotADatabase, "Unrecognized database format '|'."},
        {DbError::ObjectClosed, "Object invalid or no longer set."},
        {DbError::ConversionError, "Data type conversion error."},
        {DbError::CriteriaTypeMismatch, "Data type mismatch in criteria expression."},
    };
    return list;
}

QString EngineErrorDescription(int number, const QString &argument)
{
    // A linear search in list order; the first entry whose number matches wins.
    for (const EngineErrorEntry &entry : EngineErrorList()) {
        if (entry.number == number) {
            QString text = QString::fromUtf8(entry.description);
            // Every "|" is replaced, not just the first. (3010, "Orders") gives "Table 'Orders'
            // already exists."; with an empty argument the bar simply disappears, giving "Table ''
            // already exists."
            text.replace(QLatin1Char('|'), argument);
            return text;
        }
    }
    // Only reached when no entry has the number. The caller's argument then stands as the whole
    // description, and "Unknown error." is used only when that argument is empty as well: (9999,
    // "timeout") gives "timeout", and (9999, "") gives "Unknown error.".
    return argument.isEmpty() ? QStringLiteral("Unknown error.") : argument;
}

ErrorInfo EngineError(int number, const QString &argument)
{
    // Pairs the number with its filled-in text, so callers can return the result straight into a
    // DbStatus or DbResult as the failure.
    return {number, EngineErrorDescription(number, argument)};
}
