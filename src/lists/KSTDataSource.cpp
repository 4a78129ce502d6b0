/*
 * Wraps one address list: the kind of list (table database, ACT! or contact folder) is chosen from
 * its type and location, made through a replaceable factory, opened with a SELECT text built from
 * Table, and every later call is forwarded to it. Named queries are kept as a name-to-text hash
 * plus a list that holds their order; opening a query turns them into condition groups for the
 * implementation's OpenQuery. OpenDtb makes a new implementation on every call, while
 * openQueryGroups makes one only when none exists yet. Before the first open, each forwarded call
 * returns a neutral value.
 */
#include "lists/KSTDataSource.h"

#include "core/ErrorReport.h"
#include "core/Paths.h"
#include "lists/KSTAccess.h"
#include "lists/KSTActAccess.h"
#include "lists/KSTOutlookAccess.h"
#include "lists/QueryText.h"
#include "lists/SelectText.h"
#include "tabledb/EngineErrors.h"

#include "core/Prompts.h"

#include <utility>

namespace {

// The installed factory, empty until SetListSourceFactory fills it; while it is empty,
// MakeListSource builds the program's own classes.
ListSourceFactory &factory()
{
    static ListSourceFactory installed;
    return installed;
}

// The empty collection Fields() hands out when nothing is open; it is cleared on each call, so
// fields a caller added to it earlier are gone.
KSTFieldCollection &noFields()
{
    static KSTFieldCollection none;
    none.Clear();
    return none;
}

} // namespace

ListSourceKind ChooseListSourceKind(const QString &databaseType, const QString &location)
{
    // Either match is enough, and both comparisons are exact: a location of "Microsoft Outlook"
    // makes an Outlook list whatever the type says.
    if (databaseType == kOutlookSourceName || location == kOutlookSourceName)
        return ListSourceKind::Outlook;
    if (databaseType == kActSourceName)
        return ListSourceKind::Act;
    return ListSourceKind::Access;
}

std::unique_ptr<DataSourceImplementation> MakeListSource(ListSourceKind kind)
{
    // An installed factory answers for every kind, so nothing below runs while one is set.
    if (factory())
        return factory()(kind);
    switch (kind) {
    case ListSourceKind::Outlook:
        return std::make_unique<KSTOutlookAccess>();
    case ListSourceKind::Act:
        return std::make_unique<KSTActAccess>();
    case ListSourceKind::Access:
        // The table database falls through to the final return, which also serves any value
        // outside the three kinds.
        break;
    }
    return std::make_unique<KSTAccess>();
}

ListSourceFactory SetListSourceFactory(ListSourceFactory installed)
{
    // Hands back the previous factory, so a caller can restore it by passing the returned value
    // here again.
    return std::exchange(factory(), std::move(installed));
}

KSTDataSource::KSTDataSource() = default;

KSTDataSource::~KSTDataSource()
{
    if (m_implementation)
        m_implementation->CloseDatabase();
}

bool KSTDataSource::SavePassword() const
{
    return m_implementation && m_implementation->SavePassword;
}

void KSTDataSource::SetSavePassword(bool save)
{
    if (m_implementation)
        m_implementation->SavePassword = save;
}

QString KSTDataSource::Password() const
{
    return m_implementation ? m_implementation->Password : QString();
}

void KSTDataSource::SetPassword(const QString &password)
{
    if (m_implementation)
        m_implementation->Password = password;
}

void KSTDataSource::AddQuery(const QString &name, const QString &conditionText)
{
    // Empty names and empty conditions are ignored; adding a name that is already listed keeps its
    // place in the order and replaces only its text.
    if (name.isEmpty() || conditionText.isEmpty())
        return;
    if (!m_queryNames.contains(name))
        m_queryNames << name;
    m_queries.insert(name, conditionText);
}

void KSTDataSource::DeleteQuery(const QString &name)
{
    // The text is removed only when the name was listed, so the hash and the name list stay in
    // step.
    if (m_queryNames.removeOne(name))
        m_queries.remove(name);
}

QString KSTDataSource::SerializeQueries() const
{
    QList<NamedQuery> queries;
    // Walks the names, not the hash, so the serialized queries keep the order in which they were
    // added.
    for (const QString &name : m_queryNames)
        queries << NamedQuery{name, m_queries.value(name)};
    return SerializeQueryList(queries);
}

void KSTDataSource::ExtractQueries(const QString &queryList)
{
    m_queries.clear();
    m_queryNames.clear();
    // Goes through AddQuery, so empty entries are dropped and a repeated name keeps its first
    // place with the last text given for it.
    for (const NamedQuery &query : ParseQueryList(queryList))
        AddQuery(query.name, query.conditionText);
}

void KSTDataSource::expandLocation()
{
    // Only a location that starts with "*mypath" is rewritten, and the test is case-sensitive.
    if (Location.startsWith(QLatin1String("*mypath")))
        Location = ExpandMyPath(Location);
}

bool KSTDataSource::OpenDtb(const QString &password, const QString &orderBy, const QString &direction)
{
    const ListSourceKind kind = ChooseListSourceKind(DatabaseType, Location);
    const QString lowerType = DatabaseType.toLower();
    QString text = Table;
    // A bare table name of a table database is wrapped in a SELECT; a name under an ODBC, Outlook
    // or ACT type, or a text that is already a SELECT, passes unchanged. Example: Table "Contacts"
    // with type "MSAccess" gives "SELECT * FROM " plus the quoted name "Contacts".
    if (kind == ListSourceKind::Access && !IsSelectText(Table) && !lowerType.contains(QLatin1String("odbc")) && !lowerType.contains(QLatin1String("outlook"))
        && !lowerType.contains(QLatin1String("act")))
        text = QStringLiteral("SELECT * FROM ") + QuoteName(BareTableName(Table));

    if (kind == ListSourceKind::Access && !orderBy.isEmpty()) {
        const QString upper = direction.trimmed().toUpper();
        // After trimming and upper-casing, only "", "ASC" and "DESC" pass; any other direction is
        // reported as a syntax error and nothing is opened.
        if (!upper.isEmpty() && upper != QLatin1String("ASC") && upper != QLatin1String("DESC")) {
            ReportError(ErrorInPrefix(QStringLiteral("KSTDatasource"), QStringLiteral("OpenDtb")),
                        EngineError(DbError::SyntaxInExpression, direction));
            return false;
        }
        // A sorted SELECT text takes the caller's order in place of its own.
        const SelectParts parts = SplitSelectText(text);
        // Only a simple SELECT text that carries its own ORDER BY is rebuilt, from its head and
        // its WHERE condition, so that just one ORDER BY follows. Example: with orderBy "City" and
        // direction "desc", the quoted "City" and " DESC" go after whatever head and WHERE remain.
        if (parts.simple && !parts.orderBy.isEmpty())
            text = parts.head + (parts.where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + parts.where);
        text += QStringLiteral(" ORDER BY ") + QuoteName(orderBy) + QLatin1Char(' ') + upper;
        // A table name that was left bare above (under an ODBC type, for instance) becomes a
        // SELECT here once a sort is added.
        if (!IsSelectText(text))
            text.prepend(QStringLiteral("SELECT * FROM "));
    }
    expandLocation();

    // The password is taken from the old implementation before it is replaced. Since it is
    // assigned last, a password remembered this way wins over the one passed in. Outlook lists get
    // neither.
    const QString remembered = m_implementation ? m_implementation->Password : QString();
    m_implementation = MakeListSource(kind);
    if (kind != ListSourceKind::Outlook) {
        if (!password.isEmpty())
            m_implementation->Password = password;
        if (!remembered.isEmpty())
            m_implementation->Password = remembered;
    }
    if (!m_implementation->OpenDtb(Location, DatabaseType))
        return false;
    // ACT! opens its table by name; every other kind opens the built text.
    return m_implementation->OpenTable(kind == ListSourceKind::Act ? Table : text);
}

bool KSTDataSource::OpenQuery(const QString &queryName, const QString &password, const QString &orderBy)
{
    // "(none)" opens the whole list through OpenDtb with the password only.
    if (queryName == kNoQueryName)
        return OpenDtb(password);
    QString conditionText;
    if (IsConditionText(queryName))
        conditionText = queryName;
    else if (!DoesQueryNameExist(queryName))
        return false;
    else
        conditionText = m_queries.value(queryName);
    // A name that is not a condition text and not a stored query fails here, before anything is
    // opened.
    return openQueryGroups({conditionText}, password, orderBy);
}

bool KSTDataSource::OpenQuery(const QString &queryName, const QString &addedConditions, const QString &password,
                              const QString &orderBy)
{
    // Unlike the three-argument overload, this one matches "(none)" without regard to case and
    // also treats an empty name as the whole list.
    const bool wholeList = queryName.isEmpty() || queryName.compare(kNoQueryName, Qt::CaseInsensitive) == 0;
    if (addedConditions.isEmpty())
        return wholeList ? OpenDtb(password) : OpenQuery(queryName, password, orderBy);
    QStringList groups;
    if (!wholeList) {
        if (IsConditionText(queryName))
            groups << queryName;
        else if (DoesQueryNameExist(queryName))
            groups << m_queries.value(queryName);
        else
            return false;
    }
    // The query's condition comes first and the added conditions second, as separate groups; for
    // the whole list, only the added ones are sent.
    groups << addedConditions;
    return openQueryGroups(groups, password, orderBy);
}

bool KSTDataSource::openQueryGroups(const QStringList &groups, const QString &password, const QString &orderBy)
{
    // Built on every call but used only when a table database is opened below.
    const QString openText = IsSelectText(Table) ? Table : QStringLiteral("SELECT * FROM ") + QuoteName(BareTableName(Table));
    // An implementation that already exists is reused as it stands, with its table and password;
    // only the first open creates one, opens its location and selects its table.
    if (!m_implementation) {
        expandLocation();
        const ListSourceKind kind = ChooseListSourceKind(DatabaseType, Location);
        m_implementation = MakeListSource(kind);
        if (kind != ListSourceKind::Outlook)
            m_implementation->Password = password;
        if (!m_implementation->OpenDtb(Location, DatabaseType))
            return false;
        if (!m_implementation->UseTable(kind == ListSourceKind::Access ? openText : Table))
            return false;
    }
    return m_implementation->OpenQuery(groups, password, orderBy);
}

void KSTDataSource::CloseDatabase()
{
    // The implementation object is kept, so Password() and SavePassword() still answer after the
    // list is closed.
    if (m_implementation)
        m_implementation->CloseDatabase();
}

// With no implementation, a call returns the neutral value; for void methods the value is empty
// and the call just returns. Eof answering true makes a walk over the rows end at once.
#define FORWARD(call, neutral) \
    if (!m_implementation)     \
        return neutral;        \
    return m_implementation->call;

void KSTDataSource::MoveFirst() { FORWARD(MoveFirst(), ) }
void KSTDataSource::MoveNext() { FORWARD(MoveNext(), ) }
void KSTDataSource::MovePrevious() { FORWARD(MovePrevious(), ) }
void KSTDataSource::MoveLast() { FORWARD(MoveLast(), ) }
void KSTDataSource::MoveTo(qint32 position) { FORWARD(MoveTo(position), ) }
bool KSTDataSource::GetEOF() { FORWARD(GetEOF(), true) }
bool KSTDataSource::Eof() { FORWARD(Eof(), true) }
qint64 KSTDataSource::RecordCount() { FORWARD(RecordCount(), 0) }
qint32 KSTDataSource::GetCurPosition() { FORWARD(GetCurPosition(), 0) }
KSTFieldCollection &KSTDataSource::Fields() { FORWARD(Fields(), noFields()) }
KSTRecord KSTDataSource::GetRecordset() { FORWARD(GetRecordset(), KSTRecord()) }
QStringList KSTDataSource::FieldNames() { FORWARD(FieldNames(), QStringList()) }
QString KSTDataSource::FieldText(qsizetype column) { FORWARD(FieldText(column), QString()) }
QVariant KSTDataSource::FieldValue(qsizetype column) { FORWARD(FieldValue(column), QVariant()) }
const QVariant *KSTDataSource::FieldValueInRow(qsizetype column) { FORWARD(FieldValueInRow(column), nullptr) }
void KSTDataSource::AddNew() { FORWARD(AddNew(), ) }
void KSTDataSource::AddEntry() { FORWARD(AddEntry(), ) }
bool KSTDataSource::Edit() { FORWARD(Edit(), false) }
void KSTDataSource::Update() { FORWARD(Update(), ) }
void KSTDataSource::SaveEntry() { FORWARD(SaveEntry(), ) }
bool KSTDataSource::SaveEntryIfUnchanged(const QString &field, const QVariant &readValue)
{
    FORWARD(SaveEntryIfUnchanged(field, readValue), false)
}
qint64 KSTDataSource::SaveEntriesIfUnchanged(const QStringList &fields, const QString &guardField,
                                             const std::vector<EntryChange> &changes)
{
    FORWARD(SaveEntriesIfUnchanged(fields, guardField, changes), 0)
}
bool KSTDataSource::BeginChanges() { FORWARD(BeginChanges(), false) }
bool KSTDataSource::CommitChanges() { FORWARD(CommitChanges(), false) }
bool KSTDataSource::RollbackChanges() { FORWARD(RollbackChanges(), false) }
void KSTDataSource::DeleteEntry() { FORWARD(DeleteEntry(), ) }
bool KSTDataSource::DeleteEntries(std::vector<qint64> positions) { FORWARD(DeleteEntries(std::move(positions)), false) }
bool KSTDataSource::PushData(const QString &field, const QVariant &value) { FORWARD(PushData(field, value), false) }
bool KSTDataSource::CreateField(const QString &name, int type) { FORWARD(CreateField(name, type), false) }
bool KSTDataSource::DoesTableExist(const QString &table) { FORWARD(DoesTableExist(table), false) }
void KSTDataSource::UseAllFields() { FORWARD(UseAllFields(), ) }
bool KSTDataSource::IsReadOnly() { FORWARD(IsReadOnly(), false) }
QStringList KSTDataSource::GetQueryOperators() { FORWARD(GetQueryOperators(), TableQueryOperators()) }
QString KSTDataSource::GetFieldType(const QString &field) { FORWARD(GetFieldType(field), QStringLiteral("String")) }
void KSTDataSource::InitFollowUpFields(const QString &progressField, const QString &nextDateField)
{
    FORWARD(InitFollowUpFields(progressField, nextDateField), )
}
void KSTDataSource::SetOrbelFollowUpProgress(const QString &field, qint16 progress)
{
    FORWARD(SetOrbelFollowUpProgress(field, progress), )
}
void KSTDataSource::SetOrbelNextMailingDate(const QString &field, const QDateTime &date)
{
    FORWARD(SetOrbelNextMailingDate(field, date), )
}

#undef FORWARD

QString KSTDataSource::CustomizeText(const QString &text)
{
    QString result = text;
    // Each "[Name]" of the current row's fields is replaced, with a case-sensitive match on the
    // name. An empty value falls back to the default stored under that exact name, and to the
    // empty text when there is none. Example: "Dear [FirstName]" with an empty FirstName and a
    // default of "Customer" becomes "Dear Customer". Brackets naming no field stay as they are.
    for (const auto &field : Fields()) {
        QString replacement = field->Text();
        if (replacement.isEmpty())
            replacement = m_defaults.value(field->FieldName);
        result.replace(QLatin1Char('[') + field->FieldName + QLatin1Char(']'), replacement);
    }
    return result;
}

qint16 KSTDataSource::GetOrbelFollowUpProgress(const QString &field)
{
    if (!m_implementation)
        return 0;
    const QVariant answer = m_implementation->GetOrbelFollowUpProgress(field);
    // An empty answer reads as 0; any other answer is read as an int and narrowed to qint16.
    return IsEmptyFieldValue(answer) ? 0 : qint16(answer.toInt());
}

QDateTime KSTDataSource::GetOrbelNextMailingDate(const QString &field)
{
    // Midnight at the start of today; it is returned when nothing is open and when the list holds
    // no date.
    const QDateTime today = QDate::currentDate().startOfDay();
    if (!m_implementation)
        return today;
    const QVariant answer = m_implementation->GetOrbelNextMailingDate(field);
    // A table list answers an empty date with its zero date (30 Dec 1899); no recipient
    // is ever due on that day, so it reads as "not set yet", like an empty answer.
    if (IsEmptyFieldValue(answer) || answer.toDateTime() == DateFromDayNumber(0))
        return today;
    return answer.toDateTime();
}
