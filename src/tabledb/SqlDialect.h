#pragma once

#include "tabledb/EngineErrors.h"
#include "tabledb/FieldTypes.h"

#include <QString>
#include <QStringList>

#include <functional>

// The SQL texts callers hand over are in the classic desktop dialect: [bracketed] names,
// '...' and "..." literals, #m/d/yyyy# dates, LIKE with * ? # and [a-z], "=>", True and
// False, & for joining texts, TOP n. TranslateClassicSql turns one into SQLite's dialect so
// that it gives the rows the original engine gave:
// - text compared with text ignores case (ASCII through NOCASE, which indexes can serve;
//   a literal with other letters through UNICODE_NOCASE, registered on each connection);
// - LIKE keeps its pattern: the connection's like() understands the classic wildcards;
// - a criterion that compares a text column with a number, or a numeric column with a
//   text, fails with 3464 as it did, instead of quietly comparing as text;
// - a yes/no column compared with True, -1 or 1 matches every non-zero value, so rows
//   written with -1 by older tools count as yes;
// - a date column compared with a text or a day number compares with the stored form.

// The columns of a table the statement names; nullptr when there is no such table.
using TableLookup = std::function<const TableDef *(const QString &table)>;

// A statement translated for one engine, and what kind of statement it is. The shape is
// read from the statement's tokens while it is translated, so that an engine building
// its own statements from the parts never has to search the text (where a literal may
// hold any words).
struct TranslatedSql {
    QString sql;                // the whole statement for the engine
    bool isSelect = false;
    // A SELECT over one table without joins, grouping, DISTINCT or aggregates: each of
    // its rows is one row of that table and can be reached again by its key. The parts
    // below are set for such a SELECT only, each translated.
    bool singleTable = false;
    QString table;              // that table's name
    QString tableReference;     // how the statement refers to it: quoted name or alias
    QString selectList;         // translated select list
    QString fromItems;          // translated text between FROM and the next clause
    QString tail;               // everything after fromItems: WHERE / ORDER BY / LIMIT, may be empty
    QString condition;          // WHERE's condition, without the word; empty without WHERE
    QString orderBy;            // the ORDER BY clause, words included; empty without one
    QString limit;              // the row count of TOP n or LIMIT n; empty without one
    // The tail holds something besides those three clauses (OFFSET, LIMIT m, n, ...):
    // the parts above do not describe it whole.
    bool otherClauses = false;
    // Columns the select list names directly ("*" when it takes them all): those can be
    // written back.
    QStringList directColumns;
    // When the whole row is selected, without a limit, in the order of one column of the
    // table: that column and the direction.
    QString orderColumn;
    bool orderDescending = false;
};

// The engine a statement is written for. On the servers names are resolved to the
// spelling the table has (the classic dialect ignores their case, PostgreSQL does not),
// LIKE patterns get the server's wildcards, dates become TIMESTAMP literals, and text
// comparisons ignore case: lower() on both sides on PostgreSQL, while MariaDB's default
// collation ignores case already. A MariaDB session runs with NO_BACKSLASH_ESCAPES, so
// doubled apostrophes are all a literal needs there too.
enum class SqlTarget { Sqlite, PostgreSql, MySql };

DbResult<TranslatedSql> TranslateClassicSql(const QString &classicSql, const TableLookup &lookup,
                                            SqlTarget target = SqlTarget::Sqlite);

// A name as SQLite wants it quoted: "name", inner quotes doubled.
QString QuoteIdentifier(const QString &name);
// A name as the target quotes it: "name" or `name`, the quote character doubled inside.
QString QuoteIdentifier(const QString &name, SqlTarget target);
// A text literal: 'text', inner apostrophes doubled.
QString QuoteText(const QString &text);
// A LIKE pattern of the classic dialect for a server: the pattern with % and _ and "!"
// as its escape character, or, when it uses # or [...] sets, an anchored regular
// expression; regex says which.
struct ServerPattern {
    QString pattern;
    bool regex = false;
};
ServerPattern ServerLikePattern(const QString &classicPattern);

// A LIKE pattern of the classic dialect matched against a text, letters compared
// regardless of case: * any run, ? one character, # one digit, [abc] [a-z] [!a-z] one
// character of (or not of) a list; [*] [?] [#] [[] stand for the character itself.
class ClassicLikePattern
{
public:
    explicit ClassicLikePattern(const QString &pattern);
    bool matches(const QString &text) const;

private:
    struct Element {
        enum Kind { Literal, AnyRun, AnyOne, Digit, Set } kind;
        QString chars;                        // Literal: one folded character; Set: members
        QList<std::pair<QChar, QChar>> ranges; // Set ranges, folded
        bool negated = false;
    };
    bool elementMatches(const Element &element, QChar c) const;
    QList<Element> m_elements;
};
