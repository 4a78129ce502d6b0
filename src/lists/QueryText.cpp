/*
 * Converts between the query editor's grid rows and stored condition text, and reads and writes a
 * campaign's named queries and default values. Each row becomes conjunction, field, operator and
 * value, each followed by the part separator and closed by the condition end mark. The editor's
 * begins with, ends with and contains are stored as LIKE with stars, and reading maps LIKE back by
 * where the stars stand. Named queries alternate name and text, each followed by the list
 * separator.
 */
#include "lists/QueryText.h"

#include "core/StringTokenizer.h"

#include <QSet>

QList<QueryCondition> ParseConditionText(const QString &conditionText)
{
    return ParseConditionClauses(conditionText);
}

bool IsConditionText(const QString &text)
{
    return text.contains(kConditionEnd);
}

namespace {

// Adds only the stars that are missing, so a value read back from LIKE keeps them as they are:
// begins with on "Lon" stores LIKE "Lon*", and on "Lon*" still "Lon*".
QString storedOperatorAndValue(const QString &op, QString &value)
{
    const QString star = QStringLiteral("*");
    if (op == kBeginsWith) {
        if (!value.endsWith(star))
            value += star;
        return QStringLiteral("LIKE");
    }
    if (op == kEndsWith) {
        if (!value.startsWith(star))
            value.prepend(star);
        return QStringLiteral("LIKE");
    }
    if (op == kContains) {
        if (!value.startsWith(star))
            value.prepend(star);
        if (!value.endsWith(star))
            value += star;
        return QStringLiteral("LIKE");
    }
    return op;
}

} // namespace

QString ConditionTextFromRows(const QList<QueryEditorRow> &rows)
{
    QString text;
    for (const QueryEditorRow &row : rows) {
        // This drops the blank row that SetQuery appends, which has only its AND conjunction.
        if (row.field.trimmed().isEmpty() && row.op.trimmed().isEmpty() && row.value.trimmed().isEmpty())
            continue;
        QString value = row.value;
        const QString op = storedOperatorAndValue(row.op.trimmed(), value);
        // An empty conjunction is stored as the no-conjunction marker, since the tokenizer that
        // reads it back skips empty pieces.
        const QString conjunction = row.conjunction.trimmed().isEmpty() ? kNoConjunction : row.conjunction.trimmed();
        for (const QString &part : {conjunction, row.field, op, value})
            text += part + kConditionPartSeparator;
        text += kConditionEnd;
    }
    return text;
}

QList<QueryEditorRow> RowsFromConditionText(const QString &conditionText)
{
    QList<QueryEditorRow> rows;
    const QString star = QStringLiteral("*");
    for (const QueryCondition &condition : ParseConditionText(conditionText)) {
        QueryEditorRow row{condition.conjunction == kNoConjunction ? QString() : condition.conjunction,
                           condition.field, condition.op, condition.value};
        // The value keeps its stars: "*x*" shows as contains, "x*" as begins with, "*x" as ends
        // with, and LIKE without stars stays LIKE.
        if (condition.op.compare(QLatin1String("LIKE"), Qt::CaseInsensitive) == 0) {
            const bool leading = row.value.startsWith(star);
            const bool trailing = row.value.endsWith(star);
            if (trailing && !leading)
                row.op = kBeginsWith;
            else if (leading && trailing)
                row.op = kContains;
            else if (leading)
                row.op = kEndsWith;
        }
        rows << row;
    }
    return rows;
}

QList<NamedQuery> ParseQueryList(const QString &queryList)
{
    QList<NamedQuery> queries;
    StringTokenizer pieces;
    pieces.Init(queryList, kQueryListSeparator);
    // An empty name ends the list; a name without a text is dropped together with everything after
    // it.
    for (QString name = pieces.GetNext(); !name.isEmpty(); name = pieces.GetNext()) {
        const QString text = pieces.GetNext();
        if (text.isEmpty())
            break;
        queries << NamedQuery{name, text};
    }
    return queries;
}

QString SerializeQueryList(const QList<NamedQuery> &queries)
{
    QString text;
    for (const NamedQuery &query : queries)
        text += query.name + kQueryListSeparator + query.conditionText + kQueryListSeparator;
    return text;
}

QString FreeQueryName(const QStringList &takenNames)
{
    // Example: with NewQuery1 and NewQuery3 taken, the loop returns NewQuery2.
    const QSet<QString> taken(takenNames.begin(), takenNames.end());
    for (int n = 1;; ++n) {
        const QString name = QStringLiteral("NewQuery") + QString::number(n);
        if (!taken.contains(name))
            return name;
    }
}

bool IsValidQueryName(const QString &name)
{
    return !name.trimmed().isEmpty() && !name.contains(kConditionEnd) && !name.contains(kQueryListSeparator);
}

QString SerializeDefaultValues(const QStringList &columns, const QList<QString> &values)
{
    QString text;
    for (qsizetype i = 0; i < columns.size(); ++i) {
        // A missing value counts as empty: columns A and B with the single value x give x, end
        // mark, empty marker, end mark.
        const QString value = i < values.size() ? values[i].trimmed() : QString();
        text += (value.isEmpty() ? QString(kEmptyDefaultValue) : value) + kDefaultValueEnd;
    }
    return text;
}
