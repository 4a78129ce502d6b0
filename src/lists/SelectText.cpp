/*
 * Reads list SELECT texts and builds filtered statements from stored query conditions.
 * SplitSelectText and TableNameFromSql tokenize the text and look only at words at depth 0, so
 * clauses at deeper levels are left alone. BuildFilteredSelect renders each condition group
 * through renderGroup and renderCondition. These check every field against the columns, choose the
 * literal form from FieldTypeClass, and reject unknown operators and conjunctions. The rendered
 * groups are then joined with the table text's own WHERE. Any failure comes back as an engine
 * error instead of a statement.
 */
#include "lists/SelectText.h"

#include "lists/QueryText.h"
#include "tabledb/SqlDialect.h"
#include "tabledb/SqlLexer.h"

#include <QRegularExpression>

bool IsSelectText(const QString &text)
{
    return IsSelectStatement(text);
}

// Example: "City" gives "[City]", and "a]b" gives "`a]b`".
QString QuoteName(const QString &name)
{
    if (!name.contains(QLatin1Char(']')))
        return QLatin1Char('[') + name + QLatin1Char(']');
    if (!name.contains(QLatin1Char('`')))
        return QLatin1Char('`') + name + QLatin1Char('`');
    // Neither quote fits: a name no table has, so the statement fails as it should.
    return QLatin1Char('[') + QString(name).remove(QLatin1Char(']')) + QLatin1Char(']');
}

QString BareTableName(const QString &table)
{
    const QString trimmed = table.trimmed();
    // Strips only one outer pair: "[T]" gives "T" and "[[T]]" gives "[T]"; a lone "[" is kept.
    if (trimmed.size() >= 2 && trimmed.startsWith(QLatin1Char('[')) && trimmed.endsWith(QLatin1Char(']')))
        return trimmed.mid(1, trimmed.size() - 2);
    return trimmed;
}

namespace {

// A word that starts a clause of its own after FROM's tables.
bool isClauseAfterFrom(const SqlToken &token)
{
    for (const char *word : {"WHERE", "ORDER", "GROUP", "HAVING", "UNION", "LIMIT"}) {
        if (token.isWord(word))
            return true;
    }
    return false;
}

} // namespace

// Joins the token texts after the first FROM at depth 0, taking quoted names without their quotes,
// until a clause word at depth 0. For example, "SELECT * FROM [My T] WHERE a=1" gives "My T". A
// text that is not a SELECT, does not tokenize or has no such FROM comes back unchanged.
QString TableNameFromSql(const QString &text)
{
    if (!IsSelectText(text))
        return text;
    const DbResult<QList<SqlToken>> tokens = TokenizeSql(text);
    if (!tokens.ok())
        return text;
    qsizetype at = 0;
    while (at < tokens.value.size() && !(tokens.value[at].depth == 0 && tokens.value[at].isWord("FROM")))
        ++at;
    if (at == tokens.value.size())
        return text;
    QString name;
    for (++at; at < tokens.value.size(); ++at) {
        const SqlToken &token = tokens.value[at];
        // A clause word met before any part of the name is taken into the name instead of ending
        // the scan.
        if (token.depth == 0 && isClauseAfterFrom(token) && !name.trimmed().isEmpty())
            break;
        name += token.kind == SqlToken::QuotedName ? token.value : token.text;
    }
    return name.trimmed();
}

SelectParts SplitSelectText(const QString &text)
{
    SelectParts parts;
    parts.head = text.trimmed();
    if (!IsSelectText(text))
        return parts;
    // A text that does not read as tokens is left whole; the engine tells its fault.
    const DbResult<QList<SqlToken>> tokens = TokenizeSql(text);
    if (!tokens.ok())
        return parts;
    qsizetype where = -1, order = -1;
    bool grouped = false;
    // The offset is the running sum of token text lengths, so it matches positions in text as long
    // as the token texts together make up that text.
    qsizetype offset = 0;
    for (const SqlToken &token : tokens.value) {
        const qsizetype at = offset;
        offset += token.text.size();
        if (token.kind != SqlToken::Word || token.depth != 0)
            continue;
        // Only a WHERE seen before any ORDER is taken, and only the first ORDER is taken.
        if (token.isWord("WHERE") && where < 0 && order < 0)
            where = at;
        else if (token.isWord("ORDER") && order < 0)
            order = at;
        else
            for (const char *word : {"GROUP", "HAVING", "UNION", "DISTINCT", "DISTINCTROW", "TOP", "LIMIT"})
                grouped = grouped || token.isWord(word);
    }
    const qsizetype headEnd = where >= 0 ? where : (order >= 0 ? order : text.size());
    parts.head = text.left(headEnd).trimmed();
    if (where >= 0)
        parts.where = text.mid(where + 5, (order >= 0 ? order : text.size()) - where - 5).trimmed();
    if (order >= 0)
        parts.orderBy = text.mid(order).trimmed();
    parts.simple = !grouped;
    return parts;
}

QString FieldTypeClass(const QList<FieldDef> &columns, const QString &field)
{
    // The exact name EmailAddress is treated as text whatever its column type.
    if (field == QLatin1String("EmailAddress"))
        return QStringLiteral("String");
    const int at = FieldIndexOf(columns, field);
    if (at < 0)
        return QStringLiteral("String");
    // The listed type codes give String, Date or Boolean; every other code counts as Number.
    switch (columns[at].type) {
    case 9: case 10: case 12: case 18:
        return QStringLiteral("String");
    case 8: case 22: case 23:
        return QStringLiteral("Date");
    case 1:
        return QStringLiteral("Boolean");
    default:
        return QStringLiteral("Number");
    }
}

QStringList TableQueryOperators()
{
    // Offers "=>" among its comparisons; renderCondition also accepts ">=".
    return {QStringLiteral("="), QStringLiteral("<"), QStringLiteral("<="), QStringLiteral("=>"),
            QStringLiteral(">"), QStringLiteral("<>"), kBeginsWith, kEndsWith, kContains, kDoesNotContain};
}

namespace {

ErrorInfo mismatch(const QString &value)
{
    return EngineError(DbError::CriteriaTypeMismatch, value);
}

bool isNumberText(const QString &value)
{
    // Accepts forms such as 12, -3.5, .5 and 1e6, but no grouping separators or decimal commas.
    static const QRegularExpression number(QStringLiteral(R"(^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$)"));
    return number.match(value).hasMatch();
}

bool isBooleanText(const QString &value)
{
    // Any whole number also passes, so -1 and 0 are taken as booleans.
    static const QRegularExpression boolean(QStringLiteral(R"(^(true|false|yes|no|on|off|[+-]?\d+)$)"),
                                            QRegularExpression::CaseInsensitiveOption);
    return boolean.match(value).hasMatch();
}

// A value of a comparison as a literal of the column's type class.
DbResult<QString> comparisonLiteral(const QString &value, const QString &typeClass)
{
    const QString trimmed = value.trimmed();
    if (typeClass == QLatin1String("Date")) {
        // A "#" in the value would end the date literal early, so it is refused before wrapping.
        if (trimmed.contains(QLatin1Char('#')) || !ParseDateText(trimmed))
            return mismatch(value);
        return QLatin1Char('#') + trimmed + QLatin1Char('#');
    }
    if (typeClass == QLatin1String("Number")) {
        if (!isNumberText(trimmed))
            return mismatch(value);
        return trimmed;
    }
    if (typeClass == QLatin1String("Boolean")) {
        if (!isBooleanText(trimmed))
            return mismatch(value);
        return trimmed;
    }
    // For text columns only the exact word NULL passes unquoted; any other value is quoted by
    // QuoteText.
    if (value == QLatin1String("NULL"))
        return value;
    return QuoteText(value);
}

// A LIKE pattern: dates between "#", every other type as a quoted text.
DbResult<QString> patternLiteral(const QString &pattern, const QString &typeClass)
{
    if (typeClass == QLatin1String("Date")) {
        if (pattern.contains(QLatin1Char('#')))
            return mismatch(pattern);
        return QLatin1Char('#') + pattern + QLatin1Char('#');
    }
    return QuoteText(pattern);
}

DbResult<QString> renderCondition(const QueryCondition &condition, const QString &conjunctionPart,
                                  const QList<FieldDef> &columns)
{
    // The field must be one of the columns, so only known names reach the statement.
    if (FieldIndexOf(columns, condition.field) < 0)
        return EngineError(DbError::ItemNotFound, condition.field);
    const QString field = QuoteName(condition.field);
    const QString typeClass = FieldTypeClass(columns, condition.field);
    const QString lead = QLatin1Char(' ') + conjunctionPart + field;
    const QString op = condition.op.trimmed();
    // Comparison operators must match exactly, while the word operators match in any letter case.
    const QString name = op.toLower();
    const QString &value = condition.value;

    static const QStringList comparisons = {QStringLiteral("="), QStringLiteral("<"), QStringLiteral("<="),
                                            QStringLiteral("=>"), QStringLiteral(">="), QStringLiteral(">"),
                                            QStringLiteral("<>")};
    if (comparisons.contains(op)) {
        const DbResult<QString> literal = comparisonLiteral(value, typeClass);
        if (!literal.ok())
            return literal;
        // Example: field a, operator = and value 1 on a Number column with no conjunction give "
        // [a]= 1".
        return lead + op + QLatin1Char(' ') + literal.value;
    }
    if (name == QLatin1String("is")) {
        // The value is normalized, so "not  null" becomes "NOT NULL".
        const QString test = value.simplified().toUpper();
        if (test != QLatin1String("NULL") && test != QLatin1String("NOT NULL"))
            return EngineError(DbError::SyntaxInExpression, value);
        return lead + QStringLiteral(" IS ") + test;
    }
    QString pattern;
    // The editor's word operators add stars around the value, while a plain LIKE uses the value as
    // given.
    QString keyword = QStringLiteral(" LIKE  ");
    if (name == kBeginsWith) {
        pattern = value + QLatin1Char('*');
    } else if (name == kEndsWith) {
        pattern = QLatin1Char('*') + value;
    } else if (name == kContains) {
        pattern = QLatin1Char('*') + value + QLatin1Char('*');
    } else if (name == kDoesNotContain) {
        pattern = QLatin1Char('*') + value + QLatin1Char('*');
        keyword = QStringLiteral(" NOT LIKE ");
    } else if (name == QLatin1String("like")) {
        pattern = value;
        keyword = QStringLiteral(" LIKE ");
    } else {
        return EngineError(DbError::SyntaxInExpression, op);
    }
    const DbResult<QString> literal = patternLiteral(pattern, typeClass);
    if (!literal.ok())
        return literal;
    return lead + keyword + literal.value;
}

// The conditions of one condition text, in the classic form: " [a]= 1  AND[b]= 'x'".
DbResult<QString> renderGroup(const QString &conditionText, const QList<FieldDef> &columns)
{
    QString sql;
    bool first = true;
    for (const QueryCondition &condition : ParseConditionText(conditionText)) {
        // Conditions without a field or an operator are skipped and do not count as the first
        // condition.
        if (condition.field.isEmpty() || condition.op.isEmpty())
            continue;
        QString conjunctionPart;
        const QString conjunction = condition.conjunction.trimmed().toUpper();
        // The no-conjunction marker is accepted only on the first rendered condition.
        if (conjunction == kNoConjunction.toUpper()) {
            if (!first)
                return EngineError(DbError::SyntaxInExpression, condition.field);
        } else if (conjunction == QLatin1String("AND") || conjunction == QLatin1String("OR")) {
            // A group's leading conjunction joins nothing: groups are joined by AND.
            if (!first)
                conjunctionPart = QLatin1Char(' ') + conjunction;
        } else {
            return EngineError(DbError::SyntaxInExpression, condition.conjunction);
        }
        const DbResult<QString> rendered = renderCondition(condition, conjunctionPart, columns);
        if (!rendered.ok())
            return rendered;
        sql += rendered.value;
        first = false;
    }
    return sql;
}

} // namespace

DbResult<FilteredSelect> BuildFilteredSelect(const QString &tableText, const QStringList &conditionGroups,
                                             const QList<FieldDef> &columns)
{
    QStringList groups;
    for (const QString &group : conditionGroups) {
        const DbResult<QString> rendered = renderGroup(group, columns);
        // The first group that fails ends the build with its error.
        if (!rendered.ok())
            return *rendered.error;
        if (!rendered.value.isEmpty())
            groups << rendered.value;
    }
    // An error is returned when every group renders empty, so no statement comes back without a
    // filter.
    if (groups.isEmpty())
        return EngineError(DbError::SyntaxInExpression, conditionGroups.join(QString()));

    FilteredSelect result;
    QString head, where;
    if (!IsSelectText(tableText)) {
        // For a table name, the statement is SELECT * FROM with the name unbracketed and then
        // quoted again.
        head = QStringLiteral("SELECT * FROM ") + QuoteName(BareTableName(tableText));
    } else {
        const SelectParts parts = SplitSelectText(tableText);
        // A simple text keeps its own head and WHERE and hands its ORDER BY back in orderTail
        // rather than in sql; any other text becomes a subquery.
        if (parts.simple) {
            head = parts.head;
            where = parts.where;
            result.orderTail = parts.orderBy;
        } else {
            head = QStringLiteral("SELECT * FROM (") + tableText.trimmed() + QLatin1Char(')');
        }
    }
    // With one group and no existing WHERE, no parentheses are added, and the group already starts
    // with a space.
    if (where.isEmpty() && groups.size() == 1) {
        result.sql = head + QStringLiteral(" WHERE") + groups.first();
        return result;
    }
    // Otherwise each part is parenthesized so an OR inside one cannot widen another: an own WHERE
    // "a=1" and the group " [b]= 2" give "... WHERE (a=1) AND ([b]= 2)".
    QStringList terms;
    if (!where.isEmpty())
        terms << QLatin1Char('(') + where + QLatin1Char(')');
    for (const QString &group : groups)
        terms << QLatin1Char('(') + group.trimmed() + QLatin1Char(')');
    result.sql = head + QStringLiteral(" WHERE ") + terms.join(QStringLiteral(" AND "));
    return result;
}

DbResult<QString> OrderByClause(const QString &orderBy, const QList<FieldDef> &columns)
{
    QString name = orderBy.trimmed();
    if (name.isEmpty())
        return QString();
    QString direction;
    // Only a last word of ASC or DESC, in any case, is taken as the direction and written in upper
    // case: "City desc" for a column City gives " ORDER BY [City] DESC".
    const qsizetype space = name.lastIndexOf(QLatin1Char(' '));
    if (space > 0) {
        const QString last = name.mid(space + 1).toUpper();
        if (last == QLatin1String("ASC") || last == QLatin1String("DESC")) {
            direction = QLatin1Char(' ') + last;
            name = name.left(space).trimmed();
        }
    }
    // Brackets are removed before the column check and added back by QuoteName.
    name = BareTableName(name);
    if (FieldIndexOf(columns, name) < 0)
        return EngineError(DbError::ItemNotFound, name);
    return QStringLiteral(" ORDER BY ") + QuoteName(name) + direction;
}
