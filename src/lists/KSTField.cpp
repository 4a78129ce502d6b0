/*
 * Holds one field's value and turns it into text, and keeps a row's fields in column order, where
 * each can be found by a case-blind name or by its position.
 */
#include "lists/KSTField.h"

#include "tabledb/FieldTypes.h"

#include <QDateTime>

QVariant KSTField::Value() const
{
    // A null or invalid value comes back as the empty text, so callers never receive a null;
    // StoredValue keeps the null.
    return IsNull() ? QVariant(QString()) : m_value;
}

bool KSTField::IsNull() const
{
    return !m_value.isValid() || m_value.isNull();
}

QString KSTField::Text() const
{
    return FieldValueText(m_value);
}

QString FieldValueText(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QString();
    switch (value.typeId()) {
    case QMetaType::QDateTime:
        return DisplayDateText(value.toDateTime());
    case QMetaType::QDate:
        // A plain date is shown as a date-time at midnight, so both date types share one text
        // form.
        return DisplayDateText(value.toDate().startOfDay());
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Double:
    case QMetaType::Float:
        // Up to 15 significant digits, so 3.0 shows as "3" and 2.5 as "2.5".
        return QString::number(value.toDouble(), 'g', 15);
    default:
        return value.toString();
    }
}

bool KSTFieldCollection::Add(Item field)
{
    // A null pointer, or a name already present under any letter case, is refused with false; the
    // check is a linear search.
    if (!field || item(field->FieldName))
        return false;
    m_fields.push_back(std::move(field));
    return true;
}

KSTFieldCollection::Item KSTFieldCollection::item(const QString &name) const
{
    for (const Item &field : m_fields) {
        if (field->FieldName.compare(name, Qt::CaseInsensitive) == 0)
            return field;
    }
    return nullptr;
}

KSTFieldCollection::Item KSTFieldCollection::item(qsizetype index) const
{
    // An index outside 0..Count()-1 gives nullptr instead of failing.
    return index >= 0 && index < Count() ? m_fields[size_t(index)] : nullptr;
}

bool IsEmptyFieldValue(const QVariant &value)
{
    return !value.isValid() || value.isNull() || (value.typeId() == QMetaType::QString && value.toString().isEmpty());
}
