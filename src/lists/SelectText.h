#pragma once

#include "tabledb/EngineErrors.h"
#include "tabledb/FieldTypes.h"

#include <QString>
#include <QStringList>

// How list code reads and writes the SELECT texts it opens: a list's own SELECT text,
// and the statements built from a query's conditions.

// A text that is a statement rather than a table name: its first word is SELECT. A table
// called "SELECTED" or "Selections" is still a table.
bool IsSelectText(const QString &text);

// A column or table name as the statement dialect quotes it: in brackets, or in
// backquotes when the name holds "]" (the dialect has no escape inside brackets).
QString QuoteName(const QString &name);
// A table name as it stands in a list's settings, with at most one pair of brackets.
QString BareTableName(const QString &table);

// The table a SELECT text reads from: brackets removed, the text after " from " up to
// " where" (or the end); a text without " from " comes back unchanged.
QString TableNameFromSql(const QString &text);

// A SELECT text cut at its outermost WHERE and ORDER BY. A text that groups, joins
// results with UNION or is not a SELECT is not simple: conditions go around it instead.
struct SelectParts {
    QString head;      // "SELECT ... FROM ..."
    QString where;     // the condition after WHERE, or empty
    QString orderBy;   // "ORDER BY ...", or empty
    bool simple = false;
};
SelectParts SplitSelectText(const QString &text);

// "String", "Date", "Boolean" or "Number" for a column of the rows; "String" for the
// column named exactly "EmailAddress" and for a name that is no column.
QString FieldTypeClass(const QList<FieldDef> &columns, const QString &field);

// The statement that opens the rows of a table text (a table name or a SELECT text)
// restricted by groups of conditions (condition texts): each group is read as the
// condition text says, and groups, and the table text's own WHERE, are joined by AND
// so that no OR inside one of them reaches rows outside another. One group on a text
// without WHERE gives the classic form: SELECT * FROM [T] WHERE [City] LIKE  'Lon*'.
//
// Every value is a literal of its column's type (texts quoted with their quotes
// doubled, dates checked to be dates, numbers to be numbers); fields must be columns;
// operators and conjunctions come from a fixed list; IS takes only NULL or NOT NULL.
// A condition without field or operator is skipped; none at all is an error.
struct FilteredSelect {
    QString sql;        // without ORDER BY
    QString orderTail;  // the table text's own ORDER BY, or empty
};
DbResult<FilteredSelect> BuildFilteredSelect(const QString &tableText, const QStringList &conditionGroups,
                                             const QList<FieldDef> &columns);

// The operators the query editor offers for table lists, in their order ("=>", not ">=").
QStringList TableQueryOperators();

// An order-by as callers give it ("EmailAddress", "City DESC", "[Last Name] ASC") made
// into " ORDER BY [column] DESC" for a column of the rows; nothing for an empty text.
DbResult<QString> OrderByClause(const QString &orderBy, const QList<FieldDef> &columns);
