/*
 * Imports the rows of a delimited text file into a table of a list file. ImportCsv reads the
 * table's definition, takes the SQLite handle behind the connection, detects the encoding and
 * delimiter, reads the first record (header or data) and asks PlanImportColumns which field each
 * column fills. Each record's values then pass through ImportedValue and are bound to one prepared
 * INSERT, all inside one transaction that is rolled back on any failed insert or cancellation. The
 * ImportReport passed along collects the column pairing, ignored columns, refused rows and counts.
 */
#include "lists/ListImport.h"

#include "lists/FieldMatching.h"

#include "tabledb/SqlDialect.h"
#include "tabledb/TableDatabase.h"

#include <QDateTime>
#include <QLocale>
#include <QSqlDatabase>
#include <QSqlDriver>

#include <sqlite3.h>

#include <algorithm>

namespace {

// Index of the first field whose name equals name ignoring case, or -1; an unknown or empty
// address field name thus gives -1 and skips the "email" fallback.
qsizetype findField(const QList<FieldDef> &fields, const QString &name)
{
    for (qsizetype i = 0; i < fields.size(); ++i)
        if (fields[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// Qt's SQLite driver exposes its connection as a QVariant holding an sqlite3*; any other driver
// fails the type-name check and gives null, which ImportCsv turns into a refusal. The connection
// is looked up without opening it.
sqlite3 *sqliteHandle(TableDatabase &db)
{
    const QVariant handle = QSqlDatabase::database(db.ConnectionName(), false).driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(handle.constData());
}

// Ignores case and surrounding blanks: "Yes", " TRUE " and "-1" give true, "no" and "0" give
// false, and anything else, such as "y" or "2", gives nothing.
std::optional<bool> yesNo(const QString &text)
{
    static const QStringList yes = {QStringLiteral("yes"), QStringLiteral("true"), QStringLiteral("1"), QStringLiteral("-1")};
    static const QStringList no = {QStringLiteral("no"), QStringLiteral("false"), QStringLiteral("0")};
    const QString lower = text.trimmed().toLower();
    if (yes.contains(lower))
        return true;
    if (no.contains(lower))
        return false;
    return std::nullopt;
}

} // namespace

// fieldOfColumn holds one field index per column, -1 for a column left out. Matching by header
// name or by position comes first, explicit mappings then override it, and a last pass records the
// pairing in report and rejects a field filled by two columns.
ImportColumnPlan PlanImportColumns(const QStringList &header, qsizetype columnCount, const QList<FieldDef> &fields,
                                   const CsvImportOptions &options, ImportReport &report)
{
    ImportColumnPlan plan;
    plan.fieldOfColumn = QList<int>(columnCount, -1);
    // Without a header a column is named by its 1-based number, so the third column is reported as
    // "3".
    const auto columnName = [&](qsizetype column) {
        return options.header ? header.value(column) : QString::number(column + 1);
    };

    if (options.header) {
        for (qsizetype column = 0; column < columnCount; ++column) {
            const QString key = FieldMatchKey(header[column]);
            for (qsizetype f = 0; f < fields.size(); ++f)
                if (!key.isEmpty() && FieldMatchKey(fields[f].name) == key && !fields[f].isAutoIncrement()) {
                    plan.fieldOfColumn[column] = int(f);
                    break;
                }
        }
        const qsizetype address = findField(fields, options.addressField);
        if (address >= 0 && !plan.fieldOfColumn.contains(int(address))) {
            for (qsizetype column = 0; column < columnCount; ++column)
                if (plan.fieldOfColumn[column] < 0 && header[column].contains(QLatin1String("email"), Qt::CaseInsensitive)) {
                    plan.fieldOfColumn[column] = int(address);
                    break;
                }
        }
    } else if (options.mappings.isEmpty()) {
        qsizetype column = 0;
        // With no header and no mappings, columns fill the non-auto-increment fields in order:
        // fields Id (auto-increment), Name, Email and three columns give 0→Name, 1→Email, and
        // column 2 is ignored. With mappings and no header, only mapped columns are used.
        for (qsizetype f = 0; f < fields.size() && column < columnCount; ++f)
            if (!fields[f].isAutoIncrement())
                plan.fieldOfColumn[column++] = int(f);
    }

    // A mapping outranks a match by name: a field it fills takes no other column.
    QList<bool> mapped(columnCount, false);
    // A mapping names its column by header text (trimmed, ignoring case, first match wins) or,
    // without a header, by its 1-based number.
    for (const auto &[from, to] : options.mappings) {
        qsizetype column = -1;
        if (options.header) {
            for (qsizetype c = 0; c < columnCount && column < 0; ++c)
                if (header[c].trimmed().compare(from.trimmed(), Qt::CaseInsensitive) == 0)
                    column = c;
        } else {
            bool ok = false;
            // "0", a negative number or non-numeric text leaves column below zero and is reported
            // as a missing column.
            column = from.toInt(&ok) - 1;
            if (!ok || column >= columnCount)
                column = -1;
        }
        if (column < 0) {
            plan.error = options.header ? QStringLiteral("The file has no column named \"%1\".").arg(from)
                                        : QStringLiteral("The file has no column %1 (columns are counted from 1 without a header).").arg(from);
            return plan;
        }
        const qsizetype field = findField(fields, to);
        if (field < 0) {
            plan.error = QStringLiteral("The list has no field named \"%1\".").arg(to);
            return plan;
        }
        if (mapped[column]) {
            plan.error = QStringLiteral("The column \"%1\" is mapped twice.").arg(from);
            return plan;
        }
        // Takes the field away from columns matched by name so the mapped column alone fills it;
        // columns set by earlier mappings keep it, so two mappings to one field fail in the pass
        // below.
        for (qsizetype other = 0; other < columnCount; ++other)
            if (!mapped[other] && plan.fieldOfColumn[other] == int(field))
                plan.fieldOfColumn[other] = -1;
        plan.fieldOfColumn[column] = int(field);
        mapped[column] = true;
    }

    for (qsizetype column = 0; column < columnCount; ++column) {
        const int field = plan.fieldOfColumn[column];
        if (field < 0) {
            report.ignoredColumns << columnName(column);
            continue;
        }
        // Also catches two header columns whose names reduce to the same match key.
        if (plan.usedFields.contains(field)) {
            plan.error = QStringLiteral("Two columns of the file go into the field \"%1\".").arg(fields[field].name);
            return plan;
        }
        plan.usedFields << field;
        report.columns << qMakePair(columnName(column), fields[field].name);
    }
    if (plan.usedFields.isEmpty())
        plan.error = QStringLiteral("No column of the file matches a field of the list.");
    return plan;
}

// Turns one cell into the value stored for field, or nothing with reason set. Empty text becomes a
// null QVariant unless the field is required; text is checked against the field's size
// (kMaxTextSize when it has none) without trimming.
std::optional<QVariant> ImportedValue(const FieldDef &field, const QString &text, QString *reason)
{
    const auto refuse = [&](const QString &why) -> std::optional<QVariant> {
        if (reason)
            *reason = why;
        return std::nullopt;
    };
    if (text.isEmpty()) {
        if (field.required)
            return refuse(QStringLiteral("\"%1\" needs a value").arg(field.name));
        return QVariant();
    }
    // The C locale makes "." the only decimal point whatever the system locale, and refusing group
    // separators rejects "1,000"; "1,5" is refused as well.
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    switch (field.type) {
    case FieldType::Text:
        if (text.size() > (field.size > 0 ? field.size : kMaxTextSize))
            return refuse(QStringLiteral("the value for \"%1\" is longer than %2 characters")
                              .arg(field.name)
                              .arg(field.size > 0 ? field.size : kMaxTextSize));
        return QVariant(text);
    case FieldType::Memo:
        return QVariant(text);
    case FieldType::Boolean:
        if (const auto value = yesNo(text))
            return QVariant(*value ? 1 : 0);
        return refuse(QStringLiteral("\"%1\" is not yes or no for \"%2\"").arg(text, field.name));
    case FieldType::Byte:
    case FieldType::Integer:
    case FieldType::Long:
    case FieldType::BigInt: {
        const qlonglong value = c.toLongLong(text.trimmed(), &ok);
        // Rows are the ranges of Byte, Integer and Long; BigInt gets limit -1 and is bounded only
        // by qlonglong. For a Byte, "300" and "-1" are refused.
        const qlonglong limits[][2] = {{0, 255}, {-32768, 32767}, {-2147483648LL, 2147483647LL}};
        const int limit = field.type == FieldType::Byte ? 0 : field.type == FieldType::Integer ? 1
                        : field.type == FieldType::Long ? 2 : -1;
        if (!ok || (limit >= 0 && (value < limits[limit][0] || value > limits[limit][1])))
            return refuse(QStringLiteral("\"%1\" is not a whole number that \"%2\" can hold").arg(text, field.name));
        return QVariant(value);
    }
    case FieldType::Currency:
    case FieldType::Single:
    case FieldType::Double:
    case FieldType::Decimal: {
        const double value = c.toDouble(text.trimmed(), &ok);
        if (!ok)
            return refuse(QStringLiteral("\"%1\" is not a number for \"%2\"").arg(text, field.name));
        return QVariant(value);
    }
    case FieldType::Date: {
        const QString trimmed = text.trimmed();
        // Tried in turn: ISO date-time, "yyyy-MM-dd HH:mm:ss", then a plain ISO date at midnight;
        // the result is stored as text in the second form, so a plain date gains " 00:00:00".
        QDateTime when = QDateTime::fromString(trimmed, Qt::ISODate);
        if (!when.isValid())
            when = QDateTime::fromString(trimmed, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        if (!when.isValid())
            when = QDateTime(QDate::fromString(trimmed, Qt::ISODate), QTime(0, 0));
        if (!when.isValid())
            return refuse(QStringLiteral("\"%1\" is not a date (yyyy-MM-dd) for \"%2\"").arg(text, field.name));
        return QVariant(when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    }
    // Every other field type refuses any non-empty value.
    default:
        return refuse(QStringLiteral("the field \"%1\" takes no values from a text file").arg(field.name));
    }
}

ImportReport ImportCsv(QIODevice &file, TableDatabase &db, const QString &table, const CsvImportOptions &options,
                       const ImportProgressCallback &progress)
{
    ImportReport report;
    // added is reset because every failure path either stored nothing yet or rolls back what it
    // stored.
    const auto fail = [&report](const QString &error) {
        report.ok = false;
        report.error = error;
        report.added = 0;
        return report;
    };

    const DbResult<TableDef> definition = db.GetTableDef(table);
    if (definition.error)
        return fail(definition.error->description);
    const QList<FieldDef> &fields = definition.value.fields;
    sqlite3 *handle = sqliteHandle(db);
    if (!handle)
        return fail(QStringLiteral("Rows can be imported into the program's own list files only."));

    // The file's size in bytes is the progress total, compared against the reader's bytes read.
    const qint64 total = file.size();
    report.encoding = DetectCsvEncoding(file);
    report.delimiter = options.delimiter;
    if (report.delimiter.isNull()) {
        // The first line decides; peek far enough for a long header.
        QByteArray start = file.peek(64 * 1024);
        const qsizetype end = start.indexOf('\n');
        start = start.left(end < 0 ? start.size() : end);
        const QString line = report.encoding == CsvEncoding::Windows1252 ? QString::fromLatin1(start) : QString::fromUtf8(start);
        report.delimiter = GuessCsvDelimiter(line);
    }
    CsvReader reader(file, report.delimiter, report.encoding);

    QStringList record, header;
    qsizetype columnCount = 0;
    bool pending = false;  // the first record is already read and holds data
    // With a header its field count sets the width; otherwise the first data record does and stays
    // pending so the loop imports it.
    if (options.header) {
        if (!reader.ReadRecord(header))
            return fail(QStringLiteral("The file is empty."));
        columnCount = header.size();
    } else {
        pending = reader.ReadRecord(record);
        if (!pending)
            return fail(QStringLiteral("The file is empty."));
        columnCount = record.size();
    }
    const ImportColumnPlan plan = PlanImportColumns(header, columnCount, fields, options, report);
    if (!plan.error.isEmpty())
        return fail(plan.error);

    QStringList names;
    QStringList markers;
    // Markers follow usedFields, which is column order, matching the order in which the loop fills
    // values[slot].
    for (int field : plan.usedFields) {
        names << QuoteIdentifier(fields[field].name);
        markers << QStringLiteral("?");
    }
    const QString sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                            .arg(QuoteIdentifier(table), names.join(QLatin1Char(',')), markers.join(QLatin1Char(',')));
    sqlite3_stmt *statement = nullptr;
    const QByteArray sqlBytes = sql.toUtf8();
    if (sqlite3_prepare_v2(handle, sqlBytes.constData(), int(sqlBytes.size()), &statement, nullptr) != SQLITE_OK)
        return fail(QString::fromUtf8(sqlite3_errmsg(handle)));
    const auto finish = [&statement] {
        sqlite3_finalize(statement);
        statement = nullptr;
    };
    // A status that tests true carries an error; the statement is finalized before failing.
    if (DbStatus status = db.BeginTrans()) {
        finish();
        return fail(status->description);
    }
    const auto abandon = [&](const QString &error) {
        finish();
        (void)db.Rollback();  // the reason for abandoning is the error to report
        return fail(error);
    };

    // Reused for every row; a usable row overwrites every slot, since each used field has exactly
    // one column.
    QList<QVariant> values(plan.usedFields.size());
    QString reason;
    while (pending || reader.ReadRecord(record)) {
        pending = false;
        ++report.read;
        const auto refuse = [&](const QString &why) {
            ++report.refused;
            if (report.refusedRows.size() < kListedRefusals)
                report.refusedRows << RefusedRow{reader.RecordLine(), why};
        };
        // Rows of another width are refused and counted, not fatal; only the first kListedRefusals
        // refusals are listed with their line.
        if (record.size() != columnCount) {
            refuse(QStringLiteral("it has %1 fields where the first line has %2").arg(record.size()).arg(columnCount));
            continue;
        }
        bool usable = true;
        int slot = 0;
        // Stops at the first value ImportedValue refuses, keeping its reason for the refusal.
        for (qsizetype column = 0; column < columnCount && usable; ++column) {
            const int field = plan.fieldOfColumn[column];
            if (field < 0)
                continue;
            const std::optional<QVariant> value = ImportedValue(fields[field], record[column], &reason);
            usable = value.has_value();
            if (usable)
                values[slot++] = *value;
        }
        if (!usable) {
            refuse(reason);
            continue;
        }
        if (std::all_of(values.cbegin(), values.cend(), [](const QVariant &value) { return value.isNull(); })) {
            refuse(QStringLiteral("it holds no values"));
            continue;
        }
        // Nulls bind as NULL, Booleans and whole numbers as 64-bit integers, numbers as doubles
        // and texts and dates as UTF-16, whose length is given in bytes (two per code unit).
        // SQLITE_TRANSIENT makes SQLite copy the text, so the temporary replaced string may go at
        // once.
        for (int i = 0; i < values.size(); ++i) {
            const QVariant &value = values[i];
            switch (value.typeId()) {
            case QMetaType::UnknownType:
                sqlite3_bind_null(statement, i + 1);
                break;
            case QMetaType::Int:
            case QMetaType::LongLong:
                sqlite3_bind_int64(statement, i + 1, value.toLongLong());
                break;
            case QMetaType::Double:
                sqlite3_bind_double(statement, i + 1, value.toDouble());
                break;
            default: {
                const QString &text = *static_cast<const QString *>(value.constData());
                if (options.replaceApostrophes && text.contains(QLatin1Char('\''))) {
                    const QString replaced = ReplaceApostrophes(text);
                    sqlite3_bind_text16(statement, i + 1, replaced.utf16(), int(replaced.size() * 2), SQLITE_TRANSIENT);
                } else {
                    sqlite3_bind_text16(statement, i + 1, text.utf16(), int(text.size() * 2), SQLITE_TRANSIENT);
                }
            }
            }
        }
        // One failed insert, such as a constraint violation, abandons the whole import and rolls
        // back every row added so far.
        if (sqlite3_step(statement) != SQLITE_DONE) {
            const QString error = QString::fromUtf8(sqlite3_errmsg(handle));
            return abandon(QStringLiteral("The row on line %1 could not be added (%2); nothing was imported.")
                               .arg(reader.RecordLine())
                               .arg(error));
        }
        // Reset lets the same statement be stepped again; every parameter is rebound for the next
        // row.
        sqlite3_reset(statement);
        ++report.added;
        // Progress is checked only after a successful add, every 4096 rows read; if that row was
        // refused no call is made at that count. Returning false rolls everything back.
        if (progress && report.read % 4096 == 0 && !progress({report.read, reader.BytesRead(), total}))
            return abandon(QStringLiteral("The import was cancelled; nothing was imported."));
    }
    // The statement is finalized before committing.
    finish();
    if (DbStatus status = db.CommitTrans()) {
        (void)db.Rollback();  // the commit's error is the one to report
        return fail(QStringLiteral("The rows could not be stored (%1); nothing was imported.").arg(status->description));
    }
    // The last call reports the whole file as read.
    if (progress)
        progress({report.read, total, total});
    report.ok = true;
    return report;
}
