#pragma once

#include "tabledb/EngineConnection.h"
#include "tabledb/SqlDialect.h"

#include <map>

class QSqlRecord;

// What the engines that open record sets through SQL (the list files, the servers) share
// in planning a cursor: reading the source, finding the tables a statement names, and
// telling which columns of the answer can be written back.

// A record-set source: a statement, or the name of a table with or without brackets.
struct RecordSource {
    QString text;          // the source, trimmed
    bool isStatement = false;
    QString tableName;     // the table's name when the source is one
};
RecordSource ReadRecordSource(const QString &source);

// The definition of the table a source names; 3078 when there is no such table.
DbStatus SourceTableDef(EngineConnection &connection, const QString &tableName, TableDef &def);

// The tables a statement names, each looked up once through the connection: the
// translator finds them here, and the engine reads their definitions afterwards.
class TableDefCache
{
public:
    explicit TableDefCache(EngineConnection &connection) : m_connection(connection) {}
    TableDefCache(const TableDefCache &) = delete;
    TableDefCache &operator=(const TableDefCache &) = delete;

    // nullptr when there is no such table.
    const TableDef *find(const QString &name);
    // find, for TranslateClassicSql; valid while the cache is.
    TableLookup lookup()
    {
        return [this](const QString &name) { return find(name); };
    }
    // The names of the tables found, as they are spelled.
    QStringList names() const;

private:
    EngineConnection &m_connection;
    std::map<QString, TableDef> m_defs;   // by lower-case name; node-based, so pointers stay valid
};

// The columns of a record set over one table, from the record an empty fetch gives: a
// column the select list takes directly from the table (and only its first time) keeps
// the table's definition and may be written unless the table numbers it; any other is
// computed and read only, its type left for the engine to tell.
struct RecordSetColumns {
    QList<FieldDef> fields;
    QList<bool> computed;
    bool anyWritable = false;
};
RecordSetColumns ColumnsOfSelect(const QSqlRecord &record, int count, const TableDef &table,
                                 const QStringList &directColumns, bool writable);
