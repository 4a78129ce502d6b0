#pragma once

#include "config/ConfigDatabase.h"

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
// property's default.
class ConfigRowReader
{
public:
    explicit ConfigRowReader(const Recordset &row) : m_row(row) {}

    QString text(const QString &column) const { return ReadFieldOrDefault(m_row, column, QString()); }
    bool flag(const QString &column) const { return ReadFieldOrDefault(m_row, column, false); }
    int number(const QString &column) const { return ReadFieldOrDefault(m_row, column, qint32(0)); }
    QDateTime dateTime(const QString &column) const { return ReadFieldOrDefault(m_row, column, QDateTime()); }

private:
    const Recordset &m_row;
};
