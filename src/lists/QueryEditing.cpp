/*
 * Drives adding and editing a campaign's named queries. A QueryEditorModel is filled from the data
 * source and the caller's editor runs on it. The chosen name is then cleaned and checked against
 * the source's queries. The source changes only once a name is settled and the grid yields a
 * non-empty condition text; then the viewer's query list is updated and the source's serialized
 * queries are saved into the campaign. Each path that stops early returns an empty QueryChange,
 * leaving the source, the viewer list and the campaign as they were.
 */
#include "lists/QueryEditing.h"

#include "core/Prompts.h"
#include "core/Settings.h"
#include "lists/KSTDataSource.h"

void QueryEditorModel::SetDatasource(KSTDataSource &source)
{
    m_operators = source.GetQueryOperators();
    m_fields.clear();
    // When the source does not open, the field list stays empty and only the operators read above
    // are kept.
    if (source.OpenDtb(QString())) {
        source.MoveFirst();
        for (const auto &field : source.Fields())
            m_fields << field->FieldName;
        m_operators = source.GetQueryOperators();
        source.CloseDatabase();
    }
}

void QueryEditorModel::SetQuery(const QString &conditionText)
{
    Rows = RowsFromConditionText(conditionText);
    // The trailing row carries only a conjunction, so ConditionTextFromRows leaves it out unless
    // the user fills it in.
    if (!Rows.isEmpty())
        Rows << QueryEditorRow{QStringLiteral("AND"), QString(), QString(), QString()};
}

namespace {

// The stored separators cannot be part of a name.
QString cleanName(QString name)
{
    name.remove(kConditionEnd).remove(kQueryListSeparator);
    return name.trimmed();
}

bool askRunNow()
{
    return ShowMessage(QStringLiteral("Do you want to run the query now?`"), PromptIcon::Question, PromptButtons::YesNo)
        == PromptAnswer::Yes;
}

void storeQueries(FollowUpList &campaign, const KSTDataSource &source)
{
    campaign.queries = source.SerializeQueries();
    campaign.SaveToAccess();
}

} // namespace

QueryChange AddCampaignQuery(FollowUpList &campaign, KSTDataSource &source, QStringList &viewerQueries,
                             const QueryEditorRunner &editor)
{
    QueryEditorModel model;
    model.SetDatasource(source);
    model.Name = FreeQueryName(source.QueryNames());
    if (!editor(model))
        return {};
    QString name = cleanName(model.Name);
    // A name that is blank after cleaning or already taken is asked for again, until the user
    // cancels, enters a blank name or gives a free one.
    while (name.isEmpty() || source.DoesQueryNameExist(name)) {
        const std::optional<QString> answer = Prompts().input(
            {QStringLiteral("The name '") + name + QStringLiteral("' does already exist. Please enter a different name:"),
             kProgramTitle, name});
        if (!answer || cleanName(*answer).isEmpty())
            return {};
        name = cleanName(*answer);
    }
    const QString conditionText = model.GetQuery();
    // A grid with no filled rows yields no text, so nothing is stored and no change is reported.
    if (conditionText.isEmpty())
        return {};
    source.AddQuery(name, conditionText);
    viewerQueries << name;
    storeQueries(campaign, source);
    return {true, name, askRunNow()};
}

QueryChange EditCampaignQuery(FollowUpList &campaign, KSTDataSource &source, QStringList &viewerQueries,
                              const QString &name, const QueryEditorRunner &editor)
{
    if (name == kNoQueryName || !source.DoesQueryNameExist(name))
        return {};
    QueryEditorModel model;
    model.SetDatasource(source);
    model.Heading = QStringLiteral("Edit query");
    model.Name = name;
    model.SetQuery(source.QueryText(name));
    QString newName;
    for (;;) {
        if (!editor(model))
            return {};
        newName = cleanName(model.Name);
        // A blank name reopens the editor instead of ending the edit.
        if (newName.isEmpty())
            continue;
        if (newName == name || !source.DoesQueryNameExist(newName))
            break;
        if (ShowMessage(QStringLiteral("A query named '") + newName
                            + QStringLiteral("' does already exist. Do you want to overwrite it?"),
                        PromptIcon::Question, PromptButtons::YesNo)
            == PromptAnswer::Yes)
            break;
    }
    const QString conditionText = model.GetQuery();
    if (conditionText.isEmpty())
        return {};
    // Both names are deleted before adding, so renaming onto an existing query replaces that
    // query.
    source.DeleteQuery(name);
    source.DeleteQuery(newName);
    source.AddQuery(newName, conditionText);
    // An entry for an overwritten query is removed first; the new name then takes the old name's
    // place in the viewer list, or is appended when the old name is not there.
    viewerQueries.removeAll(newName);
    const qsizetype at = viewerQueries.indexOf(name);
    if (at >= 0)
        viewerQueries[at] = newName;
    else
        viewerQueries << newName;
    storeQueries(campaign, source);
    return {true, newName, askRunNow()};
}
