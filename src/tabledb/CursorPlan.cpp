/*
 * Helpers for opening a record set. ReadRecordSource decides whether the source text is a SELECT
 * statement or a table name. SourceTableDef and TableDefCache fetch table definitions through an
 * EngineConnection. ColumnsOfSelect matches the result columns to table fields to decide which
 * columns can be written.
 */
#include "tabledb/CursorPlan.h"

#include "tabledb/SqlLexer.h"

#include <QSqlRecord>

RecordSource ReadRecordSource(const QString &source)
{
    RecordSource read;
    read.text = source.trimmed();
    read.isStatement = IsSelectStatement(read.text);
    if (!read.isStatement) {
        read.tableName = read.text;
        // Brackets are removed once and only when present at both ends, so "[Order Lines]" becomes
        // "Order Lines".
        if (read.tableName.startsWith(QLatin1Char('[')) && read.tableName.endsWith(QLatin1Char(']')))
            read.tableName = read.tableName.mid(1, read.tableName.size() - 2);
    }
    return read;
}

DbStatus SourceTableDef(EngineConnection &connection, const QString &tableName, TableDef &def)
{
    // A set status is an error; a missing item is reported as a missing table, with the table
    // name.
    if (DbStatus status = connection.tableDef(tableName, def))
        return status->number == DbError::ItemNotFound ? EngineError(DbError::TableNotFound, tableName) : *status;
    return std::nullopt;
}

const TableDef *TableDefCache::find(const QString &name)
{
    // Lower-case keys make lookups case-insensitive. A failed lookup is not stored, so the next
    // find for that name asks the connection again.
    const QString key = name.toLower();
    auto it = m_defs.find(key);
    if (it == m_defs.end()) {
        TableDef def;
        if (m_connection.tableDef(name, def))
            return nullptr;
        it = m_defs.emplace(key, std::move(def)).first;
    }
    return &it->second;
}

QStringList TableDefCache::names() const
{
    QStringList names;
    // The names come from the definitions, not the lower-cased keys.
    for (const auto &[key, def] : m_defs)
        names << def.name;
    return names;
}

RecordSetColumns ColumnsOfSelect(const QSqlRecord &record, int count, const TableDef &table,
                                 const QStringList &directColumns, bool writable)
{
    RecordSetColumns columns;
    const bool all = directColumns.contains(QStringLiteral("*"));
    QStringList seen;
    for (int i = 0; i < count; ++i) {
        const QString name = record.fieldName(i);
        const int at = table.fieldIndex(name);
        // A column is direct only if the table has it, it is the first column of that name and "*"
        // or an explicit listing selects it; in "SELECT a, a" the second a is computed.
        const bool direct = at >= 0 && !seen.contains(name, Qt::CaseInsensitive)
            && (all || directColumns.contains(name, Qt::CaseInsensitive));
        FieldDef field;
        if (direct) {
            field = table.fields[at];
            // Auto-increment fields are never updatable, even in a writable set.
            field.updatable = writable && !field.isAutoIncrement();
            columns.anyWritable = columns.anyWritable || field.updatable;
        } else {
            field.updatable = false;
        }
        field.name = name;
        seen << name;
        columns.fields << field;
        columns.computed << !direct;
    }
    return columns;
}
