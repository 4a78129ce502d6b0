#pragma once

#include "core/Personalisation.h"

#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>

// Stored separators of a campaign's named queries and of one query's conditions.
inline constexpr QChar kQueryListSeparator(0x00B3);   // name ³ text ³ name ³ text ³
inline constexpr QChar kConditionEnd(0x00B2);         // ends each condition
inline constexpr QChar kConditionPartSeparator(0x00B1);  // conjunction ± field ± operator ± value
// The first condition's conjunction: none.
inline const QString kNoConjunction = QStringLiteral("|nonex|");
// The query name that stands for the whole list.
inline const QString kNoQueryName = QStringLiteral("(none)");

// Default field values of a campaign: one per column, each followed by U+00D0, an empty
// one written as U+00D1 (the tokenizer that reads them skips empty pieces).
inline constexpr QChar kDefaultValueEnd(0x00D0);
inline constexpr QChar kEmptyDefaultValue(0x00D1);

// One condition as stored: conjunction ("|nonex|", "AND", "OR"), field, operator, value.
using QueryCondition = ConditionClause;

// The conditions of a condition text, read with the tokenizer (parts trimmed, empty
// pieces skipped, so a missing value reads as the empty text).
QList<QueryCondition> ParseConditionText(const QString &conditionText);
bool IsConditionText(const QString &text);

// The editor's operators that are stored as LIKE with wildcards in the value.
inline const QString kBeginsWith = QStringLiteral("begins with");
inline const QString kEndsWith = QStringLiteral("ends with");
inline const QString kContains = QStringLiteral("contains");
inline const QString kDoesNotContain = QStringLiteral("does not contain");

// One row of the query editor's grid; an empty conjunction is "no conjunction".
struct QueryEditorRow {
    QString conjunction;
    QString field;
    QString op;
    QString value;

    bool operator==(const QueryEditorRow &) const = default;
};

// The condition text the editor writes for its rows: rows without field, operator and
// value are left out; "begins with", "ends with" and "contains" become LIKE with "*".
QString ConditionTextFromRows(const QList<QueryEditorRow> &rows);
// The rows the editor shows for a condition text: LIKE shown by where its "*" stand.
QList<QueryEditorRow> RowsFromConditionText(const QString &conditionText);

// A campaign's named queries, in stored order.
struct NamedQuery {
    QString name;
    QString conditionText;
};
// Pairs read with the tokenizer; reading stops at the first name without a text.
QList<NamedQuery> ParseQueryList(const QString &queryList);
QString SerializeQueryList(const QList<NamedQuery> &queries);

// "NewQuery" + the smallest number from 1 that no query carries.
QString FreeQueryName(const QStringList &takenNames);
// A query name may not be empty nor hold the stored separators.
bool IsValidQueryName(const QString &name);

// The campaign's DefaultValues text for values keyed by column, in column order.
QString SerializeDefaultValues(const QStringList &columns, const QList<QString> &values);
