#pragma once

#include "config/ConfigDatabase.h"

#include <QHash>

#include <memory>

class FollowUpList;

// Writes the columns of one configuration row in order and keeps the first failure, so a
// saver lists its columns without checking each one.
class ConfigRowWriter
{
public:
    explicit ConfigRowWriter(Recordset &row) : m_row(row) {}

    ConfigRowWriter &operator()(const QString &column, const QVariant &value)
    {
        if (!m_status)
            m_status = m_row.SetValue(column, value);
        return *this;
    }
    DbStatus status() const { return m_status; }

private:
    Recordset &m_row;
    DbStatus m_status;
};

// Reads the columns of one configuration row; a column the database lacks gives the
// property's default. The row is the current one of a record set, or a row read from
// another file (an older configuration) as values by column name.
class ConfigRowReader
{
public:
    ConfigRowReader(const Recordset &row) : m_row(&row) {}
    // Column names in lower case, as other files spell them in any case.
    explicit ConfigRowReader(const QHash<QString, QVariant> &columns) : m_columns(&columns) {}

    QString text(const QString &column) const { return read<QString>(column); }
    bool flag(const QString &column) const { return read<bool>(column); }
    int number(const QString &column) const { return read<qint32>(column); }
    QDateTime dateTime(const QString &column) const { return read<QDateTime>(column); }

private:
    template <typename T>
    T read(const QString &column) const
    {
        if (m_row)
            return ReadFieldOrDefault(*m_row, column, T());
        return ConfigValueAs<T>(m_columns->value(column.toLower()));
    }

    const Recordset *m_row = nullptr;
    const QHash<QString, QVariant> *m_columns = nullptr;
};

// A campaign from a row of "Campaigns" (its messages and mailings are read apart).
std::shared_ptr<FollowUpList> CampaignFromRow(const ConfigRowReader &row);
