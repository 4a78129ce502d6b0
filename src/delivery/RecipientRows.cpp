/*
 * Reads recipients for a delivery job through a shared RecipientLayout that caches where fields
 * stand. RecordRow reads a ready KSTRecord and asks the layout for the address and transmitted
 * fields by remembered position, falling back to a search by name. ListRow reads a list's current
 * row by column index. It takes the address setting and defaults when it is made, and it resolves
 * the transmitted columns again whenever the layout's choice counter has moved.
 */
#include "delivery/RecipientRows.h"

#include "core/RecipientLines.h"
#include "lists/KSTDataSource.h"
#include "lists/KSTField.h"

void RecipientLayout::SetAddressSetting(const QString &setting)
{
    // An unchanged setting keeps the cached position; a new one clears it, so the next
    // AddressField call searches by name again.
    if (m_addressSetting == setting)
        return;
    m_addressSetting = setting;
    m_addressName = setting.trimmed();
    m_addressPosition = -1;
}

void RecipientLayout::SetDefaults(DefaultValueCollection defaults)
{
    // New defaults drop the cached layout, so the next FillDefaults call rebuilds the positions.
    m_defaults = std::move(defaults);
    m_defaultLayout.clear();
    m_defaultPositions.clear();
}

void RecipientLayout::SetTransmitted(const QStringList &names, const QStringList &recordNames)
{
    m_transmitted = names;
    // Moving the counter makes every ListRow find its transmitted columns again on its next read.
    ++m_choice;
    m_positions.clear();
    for (const QString &name : m_transmitted)
        m_positions.append(recordNames.indexOf(name));
}

void RecipientLayout::ClearTransmitted()
{
    m_transmitted.clear();
    m_positions.clear();
    ++m_choice;
}

std::shared_ptr<KSTField> RecipientLayout::AddressField(const KSTRecord &record)
{
    // The cached position is tried first and is accepted only when the name there still matches
    // without regard to case.
    if (auto field = record.myFields.item(m_addressPosition);
        field && field->FieldName.compare(m_addressName, Qt::CaseInsensitive) == 0)
        return field;
    // Otherwise the first match found by a linear search is remembered. When nothing matches, the
    // old position is kept and nullptr is returned.
    for (qsizetype i = 0; i < record.myFields.Count(); ++i) {
        auto field = record.myFields.item(i);
        if (field->FieldName.compare(m_addressName, Qt::CaseInsensitive) == 0) {
            m_addressPosition = i;
            return field;
        }
    }
    return nullptr;
}

std::shared_ptr<KSTField> RecipientLayout::TransmittedField(const KSTRecord &record, qsizetype i) const
{
    const qsizetype at = m_positions.at(i);
    // A noted place is used only when it lies inside the record and its name matches exactly;
    // otherwise the field is looked up by its name.
    auto field = at >= 0 && at < record.myFields.Count() ? record.myFields.item(at) : nullptr;
    if (!field || field->FieldName != m_transmitted.at(i))
        field = record.myFields.item(m_transmitted.at(i));
    return field;
}

void RecipientLayout::FillDefaults(KSTRecord &record)
{
    if (m_defaults.Count() == 0)
        return;
    // The cached positions are reused only when the record has the same field names in the same
    // order; a record with one field renamed rebuilds them.
    bool sameLayout = record.myFields.Count() == m_defaultLayout.size();
    for (qsizetype i = 0; sameLayout && i < m_defaultLayout.size(); ++i)
        sameLayout = record.myFields.item(i)->FieldName == m_defaultLayout.at(i);
    if (!sameLayout) {
        m_defaultLayout.clear();
        m_defaultPositions.clear();
        for (qsizetype i = 0; i < record.myFields.Count(); ++i) {
            const QString &name = record.myFields.item(i)->FieldName;
            m_defaultLayout.append(name);
            if (m_defaults.Contains(name))
                m_defaultPositions.append({i, m_defaults.Value(name)});
        }
    }
    // Only empty fields get their default; a field that holds a value keeps it.
    for (const auto &[position, value] : std::as_const(m_defaultPositions)) {
        const auto field = record.myFields.item(position);
        if (field->Text().isEmpty())
            field->SetValue(value);
    }
}

void RecipientRow::appendTransmitted(QByteArray &line, qsizetype i)
{
    AppendRecipientValue(line, transmittedText(i));
}

RecordRow::RecordRow(RecipientLayout &layout, std::shared_ptr<KSTRecord> record)
    : m_layout(layout), m_record(std::move(record))
{
}

QString RecordRow::address()
{
    const auto field = m_layout.AddressField(*m_record);
    return field ? field->Text() : QString();
}

QStringList RecordRow::fieldNames()
{
    QStringList names;
    for (const auto &field : m_record->myFields)
        names.append(field->FieldName);
    return names;
}

QString RecordRow::transmittedText(qsizetype i)
{
    const auto field = m_layout.TransmittedField(*m_record, i);
    return field ? field->Text() : QString();
}

ListRow::ListRow(RecipientLayout &layout, KSTDataSource &list) : m_layout(layout), m_list(list), m_names(list.FieldNames())
{
    const QString &addressName = layout.AddressName();
    const DefaultValueCollection &defaults = layout.Defaults();
    m_defaults.reserve(size_t(m_names.size()));
    for (qsizetype i = 0; i < m_names.size(); ++i) {
        const QString &name = m_names.at(i);
        // The first name matching the setting without regard to case wins. When none matches, the
        // column stays -1 and the address reads as empty.
        if (m_addressColumn < 0 && name.compare(addressName, Qt::CaseInsensitive) == 0)
            m_addressColumn = i;
        // Defaults are stored by column, so text reads them without a lookup by name.
        m_defaults.push_back(defaults.Contains(name) ? std::optional(defaults.Value(name)) : std::nullopt);
    }
}

// A text the row holds is read where it lies: a million rows are not copied twice.
void ListRow::appendTransmitted(QByteArray &line, qsizetype i)
{
    // A nonempty QString held in the row is appended straight from the variant's storage. A
    // missing column, another type or an empty text falls through to text, which also supplies the
    // default.
    const qsizetype column = transmittedColumn(i);
    const QVariant *value = column >= 0 ? m_list.FieldValueInRow(column) : nullptr;
    if (value && value->typeId() == QMetaType::QString) {
        if (const auto *held = static_cast<const QString *>(value->constData()); !held->isEmpty()) {
            AppendRecipientValue(line, *held);
            return;
        }
    }
    AppendRecipientValue(line, text(column));
}

std::shared_ptr<KSTRecord> ListRow::record()
{
    // The full record is made from the list's current row and filled with defaults for building
    // the message.
    auto record = std::make_shared<KSTRecord>(m_list.GetRecordset());
    m_layout.FillDefaults(*record);
    return record;
}

QString ListRow::text(qsizetype column)
{
    if (column < 0)
        return QString();
    QString value = m_list.FieldText(column);
    // An empty value is replaced only when its column has a default.
    if (value.isEmpty() && m_defaults[size_t(column)])
        return *m_defaults[size_t(column)];
    return value;
}

// Where a record keeps each transmitted field: at its noted place when the name there
// matches exactly, else the first field of that name in any case.
void ListRow::findTransmittedColumns()
{
    m_choice = m_layout.Choice();
    m_transmittedColumns.clear();
    const QStringList &transmitted = m_layout.Transmitted();
    for (qsizetype i = 0; i < transmitted.size(); ++i) {
        const QString &name = transmitted.at(i);
        qsizetype column = m_layout.NotedPosition(i);
        // The noted place is used only within the list's columns and with an exact name match.
        // Otherwise the first column matching in any case is taken, or -1, which reads as empty
        // text.
        if (column < 0 || column >= m_names.size() || m_names.at(column) != name) {
            column = -1;
            for (qsizetype c = 0; c < m_names.size() && column < 0; ++c) {
                if (m_names.at(c).compare(name, Qt::CaseInsensitive) == 0)
                    column = c;
            }
        }
        m_transmittedColumns.append(column);
    }
}
