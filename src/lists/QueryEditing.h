#pragma once

#include "config/FollowUpList.h"
#include "lists/QueryText.h"

#include <functional>
#include <optional>

class KSTDataSource;

// What the query editor works with: the list's columns and operators, the grid rows,
// the query's name. The dialog shows it; everything it decides is here.
class QueryEditorModel
{
public:
    // Operators from the list's kind; the column names from its first row (opened with
    // no password and no order, then closed again).
    void SetDatasource(KSTDataSource &source);
    void SetOperators(const QStringList &operators) { m_operators = operators; }
    void SetFieldNames(const QStringList &fields) { m_fields = fields; }
    // Fills the grid from a condition text: the conditions, then an empty row whose
    // conjunction is AND ready for the next one.
    void SetQuery(const QString &conditionText);
    QString GetQuery() const { return ConditionTextFromRows(Rows); }

    const QStringList &Operators() const { return m_operators; }
    const QStringList &FieldNames() const { return m_fields; }
    static QStringList Conjunctions() { return {QString(), QStringLiteral("AND"), QStringLiteral("OR")}; }

    QList<QueryEditorRow> Rows;
    QString Name;
    QString Heading = QStringLiteral("Create a query");

private:
    QStringList m_operators;
    QStringList m_fields;
};

// Runs the editor for a model; false after Cancel.
using QueryEditorRunner = std::function<bool(QueryEditorModel &model)>;

// The outcome of adding or editing a query: the query to run now, when the user said so.
struct QueryChange {
    bool saved = false;
    QString name;
    bool runNow = false;
};

// Adds a query to a campaign through the editor: a taken name is asked for again, the
// campaign's query list is saved, and the user is asked whether to run it.
QueryChange AddCampaignQuery(FollowUpList &campaign, KSTDataSource &source, QStringList &viewerQueries,
                             const QueryEditorRunner &editor);
// Edits the named query the same way; renaming onto another query asks before it
// overwrites that one.
QueryChange EditCampaignQuery(FollowUpList &campaign, KSTDataSource &source, QStringList &viewerQueries,
                              const QString &name, const QueryEditorRunner &editor);
