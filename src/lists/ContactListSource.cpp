/*
 * Presents the cards of a contact store as a list read one record at a time, with fields, filters
 * and follow-up values. Opening the store or running a query rereads the cards. It then rebuilds
 * m_rows, the indexes of cards that pass the filter, along with the user field names those cards
 * hold. Every move of the position rebuilds m_fields from the current card. Edits go into m_fields
 * marked as changed and reach the card only when Update writes them through the store. Follow-up
 * reads prefer a changed but unwritten value over the card's own.
 */
#include "lists/ContactListSource.h"

#include "core/Prompts.h"
#include "lists/QueryText.h"
#include "mailclients/OutlookOptions.h"

#include <QDate>
#include <QDir>

namespace {

// The single type code given to every field built here.
constexpr qint16 kTextFieldType = 10;

QString unquoted(const QString &value)
{
    const QString trimmed = value.trimmed();
    // Strips one pair of matching quotes, "abc" or 'abc' to abc; a mismatched pair like "abc'
    // stays.
    if (trimmed.size() >= 2 && (trimmed.front() == QLatin1Char('"') || trimmed.front() == QLatin1Char('\''))
        && trimmed.back() == trimmed.front())
        return trimmed.mid(1, trimmed.size() - 2);
    return trimmed;
}

// A date as conditions write it (M/d/yyyy, optionally between "#") or as the cards
// store it (ISO).
QDate dateOf(QString text)
{
    text = text.trimmed();
    if (text.size() >= 2 && text.startsWith(QLatin1Char('#')) && text.endsWith(QLatin1Char('#')))
        text = text.mid(1, text.size() - 2);
    // ISO is tried on the first ten characters, so a stored date-time reads as its date; otherwise
    // the first word is read as M/d/yyyy, the "#" marks already stripped.
    QDate date = QDate::fromString(text.left(10), Qt::ISODate);
    if (!date.isValid())
        date = QDate::fromString(text.section(QLatin1Char(' '), 0, 0), QStringLiteral("M/d/yyyy"));
    return date;
}

// order is negative, zero or positive as the field lies before, at or after the wanted value; an
// unknown operator gives false.
bool compareOrdered(int order, const QString &op)
{
    if (op == QLatin1String("="))
        return order == 0;
    if (op == QLatin1String("<>") || op == QLatin1String("!=") || op == QLatin1String("NOT"))
        return order != 0;
    if (op == QLatin1String("<"))
        return order < 0;
    if (op == QLatin1String("<="))
        return order <= 0;
    if (op == QLatin1String(">"))
        return order > 0;
    if (op == QLatin1String(">=") || op == QLatin1String("=>"))
        return order >= 0;
    return false;
}

// One clause on a contact's field; the list operators without a counterpart in the
// message conditions are their negations.
bool clauseHolds(QString fieldText, const ConditionClause &clause)
{
    const QString op = clause.op.trimmed().toUpper();
    const QString value = unquoted(clause.value);
    static const QStringList ordered = {QStringLiteral("="), QStringLiteral("<>"), QStringLiteral("!="), QStringLiteral("<"),
                                        QStringLiteral("<="), QStringLiteral(">"), QStringLiteral(">="), QStringLiteral("=>")};
    if (ordered.contains(op)) {
        // Cards keep every field as text: a date compares as a date, an empty one as not
        // set yet (so due), and an empty number as 0, as a new contact's follow-up state.
        if (const QDate wanted = dateOf(value); wanted.isValid()) {
            // An empty field counts as the earliest date, so "<" any date holds for a contact
            // never scheduled.
            const QDate field = fieldText.trimmed().isEmpty() ? QDate(1, 1, 1) : dateOf(fieldText);
            if (field.isValid())
                return compareOrdered(field < wanted ? -1 : field > wanted ? 1 : 0, op);
        }
        bool numeric = false;
        value.toDouble(&numeric);
        // So "progress = 0" holds for a card with no progress value yet.
        if (numeric && fieldText.trimmed().isEmpty())
            fieldText = QStringLiteral("0");
    }
    // IS NULL holds for an empty field; IS with any other value holds for a non-empty one.
    if (op == QLatin1String("IS")) {
        const bool wantsEmpty = value.compare(QLatin1String("NULL"), Qt::CaseInsensitive) == 0;
        return wantsEmpty == fieldText.isEmpty();
    }
    // Negated operators use their positive counterparts, so <> is true exactly when = is false.
    if (op == QLatin1String("<>") || op == QLatin1String("!="))
        return !EvaluateCondition(fieldText, value, QStringLiteral("="));
    if (op == QLatin1String("<="))
        return !EvaluateCondition(fieldText, value, QStringLiteral(">"));
    if (op == QLatin1String(">=") || op == QLatin1String("=>"))
        return !EvaluateCondition(fieldText, value, QStringLiteral("<"));
    if (op == QLatin1String("NOT LIKE"))
        return !EvaluateCondition(fieldText, value, QStringLiteral("LIKE"));
    return EvaluateCondition(fieldText, value, op);
}

} // namespace

bool AskContactStoreBusy(const QString &path)
{
    return ShowMessage(QStringLiteral("'%1' is in use by another program. Try again?").arg(QDir::toNativeSeparators(path)),
                       PromptIcon::Warning, PromptButtons::RetryCancel)
        == PromptAnswer::Retry;
}

ContactListSource::ContactListSource(ContactFieldNames names) : m_names(names) {}

bool ContactListSource::openStore(const QString &path, ContactStore::Layout layout, const QStringList &selectedFields)
{
    m_selected = selectedFields;
    if (!m_store.Open(path, layout, AskContactStoreBusy)) {
        ShowMessage(m_store.ErrorText());
        m_open = false;
        return false;
    }
    m_open = true;
    reloadRows();
    return true;
}

void ContactListSource::reloadRows()
{
    // m_rows holds indexes into the store's entries; m_userFields gathers names only from cards
    // that pass, in first-seen order.
    m_rows.clear();
    m_userFields.clear();
    const auto &entries = m_store.Entries();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (isRow(entries.at(i).card) && matches(entries.at(i).card)) {
            m_rows.append(i);
            for (const QString &field : ContactUserFieldNames(entries.at(i).card, m_names)) {
                if (!m_userFields.contains(field))
                    m_userFields.append(field);
            }
        }
    }
    // Every reload returns to the first row, which also rebuilds the fields.
    MoveFirst();
}

bool ContactListSource::matches(const VCard &card) const
{
    // Every group must hold. Within a group, clauses combine left to right with no precedence, so
    // A OR B AND C is (A or B) and C. A NOT conjunction negates its clause, then combines as AND.
    // A group whose clauses are all skipped holds.
    for (const QList<ConditionClause> &clauses : m_filter) {
        bool result = true;
        bool first = true;
        for (const ConditionClause &clause : clauses) {
            if (clause.field.isEmpty() || clause.op.isEmpty())
                continue;
            bool holds = clauseHolds(ContactFieldValue(card, clause.field, m_names), clause);
            if (clause.conjunction.trimmed().compare(QLatin1String("NOT"), Qt::CaseInsensitive) == 0)
                holds = !holds;
            if (first || clause.conjunction == kNoConjunction)
                result = holds;
            else if (clause.conjunction.compare(QLatin1String("OR"), Qt::CaseInsensitive) == 0)
                result = result || holds;
            else
                result = result && holds;
            first = false;
        }
        if (!result)
            return false;
    }
    return true;
}

bool ContactListSource::OpenQuery(const QStringList &conditionGroups, const QString &, const QString &)
{
    m_filter.clear();
    for (const QString &group : conditionGroups)
        m_filter.append(ParseConditionText(group));
    // Read the store again, so the rows are what is on disk now.
    if (m_store.Path().isEmpty())
        return false;
    // Reuses the path and layout from an earlier open; the query's two extra arguments are
    // ignored.
    if (!m_store.Open(m_store.Path(), m_store.StoreLayout(), AskContactStoreBusy)) {
        ShowMessage(m_store.ErrorText());
        m_open = false;
        return false;
    }
    m_open = true;
    reloadRows();
    return true;
}

void ContactListSource::SetQueryString(const QString &conditionText)
{
    // Unlike OpenQuery, this does not reread the store: the new filter applies to the entries
    // already loaded.
    m_filter = {ParseConditionText(conditionText)};
    reloadRows();
}

void ContactListSource::CloseDatabase()
{
    m_open = false;
    m_rows.clear();
    m_fields.Clear();
    m_position = 0;
}

void ContactListSource::MoveFirst()
{
    MoveTo(0);
}

void ContactListSource::MoveNext()
{
    MoveTo(qint32(m_position + 1));
}

void ContactListSource::MovePrevious()
{
    MoveTo(qint32(std::max<qsizetype>(0, m_position - 1)));
}

void ContactListSource::MoveLast()
{
    MoveTo(qint32(std::max<qsizetype>(0, m_rows.size() - 1)));
}

void ContactListSource::MoveTo(qint32 position)
{
    // The position may equal the row count, the end state Eof reports; it never goes below zero.
    m_position = std::clamp<qsizetype>(position, 0, m_rows.size());
    buildFields();
}

bool ContactListSource::Eof()
{
    return m_position >= m_rows.size();
}

qsizetype ContactListSource::currentEntry() const
{
    // -1 past the last row, which the card and field helpers take as no current card.
    return m_position < m_rows.size() ? m_rows.at(m_position) : -1;
}

const VCard *ContactListSource::currentCard() const
{
    const qsizetype entry = currentEntry();
    return entry < 0 ? nullptr : &m_store.Entries().at(entry).card;
}

QStringList ContactListSource::allFieldNames() const
{
    QStringList names = m_names == ContactFieldNames::Database ? ActContactFieldNames() : OutlookContactFieldNames();
    return names;
}

void ContactListSource::buildFields()
{
    m_fields.Clear();
    const VCard *card = currentCard();
    if (!card)
        return;
    for (const QString &name : FieldNames())
        m_fields.Add(std::make_shared<KSTField>(name, kTextFieldType, ContactFieldValue(*card, name, m_names)));
}

QStringList ContactListSource::FieldNames()
{
    // The same names in the same order on every row: callers find a column once.
    QStringList names;
    // Every known name or the selected ones, then follow-up fields, then user fields, each name
    // once regardless of case.
    for (const QStringList &part : {m_allFields ? allFieldNames() : m_selected, m_followUpFields, m_userFields}) {
        for (const QString &name : part) {
            if (!names.contains(name, Qt::CaseInsensitive))
                names.append(name);
        }
    }
    return names;
}

KSTRecord ContactListSource::GetRecordset()
{
    KSTRecord record;
    const VCard *card = currentCard();
    // The row's own fields first, whatever names they go by, then every other one.
    QStringList names = FieldNames();
    // A record also carries every known name and the card's own user fields, so it can hold more
    // than the row's fields.
    names += allFieldNames();
    if (card)
        names += ContactUserFieldNames(*card, m_names);
    names.removeDuplicates();
    for (const QString &name : names)
        record.Add(std::make_shared<KSTField>(name, kTextFieldType, card ? ContactFieldValue(*card, name, m_names) : QString()));
    return record;
}

void ContactListSource::UseAllFields()
{
    m_allFields = true;
    buildFields();
}

void ContactListSource::AddNew()
{
    if (!m_open)
        return;
    VCard card;
    makeRow(card);
    // A negative index means the store failed. Otherwise the new card becomes the last row and the
    // current one, even if it does not match the filter.
    const qsizetype entry = m_store.Add(card);
    if (entry < 0) {
        ShowMessage(m_store.ErrorText());
        return;
    }
    m_rows.append(entry);
    MoveTo(qint32(m_rows.size() - 1));
}

bool ContactListSource::PushData(const QString &field, const QVariant &value)
{
    // Only an existing field takes the value; unlike setFieldValue, unknown names are ignored.
    if (const auto item = m_fields.item(field)) {
        item->SetValue(value);
        item->Changed = true;
    }
    return false;
}

bool ContactListSource::CreateField(const QString &name, int)
{
    if (!m_fields.item(name))
        m_fields.Add(std::make_shared<KSTField>(name, kTextFieldType, QString()));
    return true;
}

void ContactListSource::Update()
{
    const qsizetype entry = currentEntry();
    if (entry < 0)
        return;
    QList<QPair<QString, QString>> changes;
    // Only changed fields are collected; a date-time at midnight is written as a date alone.
    for (const auto &field : m_fields) {
        if (!field->Changed)
            continue;
        // Dates are kept the way vCard writes them, whatever the locale shows.
        const QVariant &value = field->StoredValue();
        QString text;
        if (value.typeId() == QMetaType::QDateTime)
            text = value.toDateTime().time() == QTime(0, 0) ? value.toDate().toString(Qt::ISODate) : value.toDateTime().toString(Qt::ISODate);
        else if (value.typeId() == QMetaType::QDate)
            text = value.toDate().toString(Qt::ISODate);
        else
            text = field->Text();
        changes.append({field->FieldName, text});
    }
    if (changes.isEmpty())
        return;
    // All changes go to the card in one Modify call; rebuilding the fields afterwards clears every
    // changed mark, whether or not the write succeeded.
    const bool written = m_store.Modify(entry, [&](VCard &card) {
        for (const auto &[name, value] : changes)
            SetContactFieldValue(card, name, value, m_names);
    });
    if (!written)
        ShowMessage(m_store.ErrorText());
    buildFields();
}

void ContactListSource::dropCurrentRow()
{
    const qsizetype entry = currentEntry();
    if (entry < 0)
        return;
    // Entry indexes above the dropped one are lowered by one; the position keeps its number, so it
    // now points at the next row or at the end.
    m_rows.removeAt(m_position);
    for (qsizetype &row : m_rows) {
        if (row > entry)
            --row;
    }
    MoveTo(qint32(m_position));
}

void ContactListSource::setFieldValue(const QString &field, const QString &value)
{
    auto item = m_fields.item(field);
    if (!item) {
        item = std::make_shared<KSTField>(field, kTextFieldType, QString());
        m_fields.Add(item);
    }
    item->SetValue(value);
    item->Changed = true;
}

void ContactListSource::InitFollowUpFields(const QString &progressField, const QString &nextDateField)
{
    // Empty names are skipped, and a name already listed in any case is not added twice.
    for (const QString &field : {progressField, nextDateField}) {
        if (!field.isEmpty() && !m_followUpFields.contains(field, Qt::CaseInsensitive))
            m_followUpFields.append(field);
    }
    buildFields();
}

QVariant ContactListSource::GetOrbelFollowUpProgress(const QString &field)
{
    const VCard *card = currentCard();
    // An edit that Update has not yet written wins over the card's value.
    if (const auto item = m_fields.item(field); item && item->Changed)
        return item->Text();
    return card ? ContactFieldValue(*card, field, m_names) : QString();
}

void ContactListSource::SetOrbelFollowUpProgress(const QString &field, qint16 progress)
{
    setFieldValue(field, QString::number(progress));
}

QVariant ContactListSource::GetOrbelNextMailingDate(const QString &field)
{
    QString text;
    if (const auto item = m_fields.item(field); item && item->Changed)
        text = item->Text();
    else if (const VCard *card = currentCard())
        text = ContactFieldValue(*card, field, m_names);
    const QDate date = dateOf(text);
    // Text that is not a readable date gives an empty string rather than a null date.
    return date.isValid() ? QVariant(date.startOfDay()) : QVariant(QString());
}

void ContactListSource::SetOrbelNextMailingDate(const QString &field, const QDateTime &date)
{
    // Only the date is stored, in ISO form; the time of day is dropped.
    setFieldValue(field, date.date().toString(Qt::ISODate));
}

QStringList ContactListSource::GetQueryOperators()
{
    // Offered operators only; clauses also accept others, such as LIKE and IS.
    return {QStringLiteral("="), QStringLiteral("<"), QStringLiteral("<="), QStringLiteral("=>"), QStringLiteral(">"),
            QStringLiteral("<>")};
}
