/*
 * Stores a soft bounce count and its last date per trimmed, lower-cased address in an SQLite
 * table. Each instance has its own named Qt SQL connection. Open must succeed before Count,
 * CountOf or Forget. Close, also run by the destructor, drops the connection, so another instance
 * can open the same file.
 */
#include "inbox/SoftBounceLog.h"

#include "core/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

#include <atomic>

QString SoftBounceLog::Path()
{
    return DataFolder() + QStringLiteral("/logs/SoftBounces.mdb");
}

SoftBounceLog::SoftBounceLog()
{
    // Qt keeps connections in a process-wide registry keyed by name. The atomic counter gives
    // every instance its own name, so two logs never share one connection.
    static std::atomic<int> counter{0};
    m_connection = QStringLiteral("soft-bounce-log-%1").arg(++counter);
}

SoftBounceLog::~SoftBounceLog()
{
    Close();
}

bool SoftBounceLog::Open(QString *error)
{
    // A second Open on an open log does nothing and succeeds.
    if (m_db.isOpen())
        return true;
    QDir().mkpath(QFileInfo(Path()).absolutePath());
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    m_db.setDatabaseName(Path());
    QSqlQuery query(m_db);
    const bool ok = m_db.open()
        && query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS SoftBounces (Email VARCHAR(255) PRIMARY KEY COLLATE NOCASE, "
                                     "Count INTEGER NOT NULL, LastSeen VARCHAR(19) NOT NULL)"));
    if (!ok) {
        *error = m_db.isOpen() ? query.lastError().text() : m_db.lastError().text();
        Close();
    }
    return ok;
}

void SoftBounceLog::Close()
{
    if (m_db.isValid()) {
        m_db.close();
        // The handle is emptied before removeDatabase, which expects no QSqlDatabase still to
        // refer to the connection.
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connection);
    }
}

int SoftBounceLog::Count(const QString &address, const QDateTime &when, QString *error)
{
    const QString key = address.trimmed().toLower();
    QSqlQuery read(m_db);
    read.prepare(QStringLiteral("SELECT Count, LastSeen FROM SoftBounces WHERE Email = ?"));
    read.addBindValue(key);
    if (!read.exec()) {
        *error = read.lastError().text();
        return -1;
    }
    // The count is 1 unless the previous bounce is recent. Stored count 2 seen 10 days before when
    // gives 3; seen 31 days before, or with an unreadable date, it gives 1.
    int count = 1;
    if (read.next()) {
        const QDateTime last = QDateTime::fromString(read.value(1).toString(), Qt::ISODate);
        if (last.isValid() && last.daysTo(when) <= kWindowDays)
            count = read.value(0).toInt() + 1;
    }
    // Releases the read's result set before the write runs on the same connection.
    read.finish();
    QSqlQuery write(m_db);
    write.prepare(QStringLiteral("INSERT OR REPLACE INTO SoftBounces (Email, Count, LastSeen) VALUES (?, ?, ?)"));
    write.addBindValue(key);
    write.addBindValue(count);
    write.addBindValue(when.toString(Qt::ISODate));
    // INSERT OR REPLACE writes the row whether or not it existed, keyed by the same lower-cased
    // text that the read used.
    if (!write.exec()) {
        *error = write.lastError().text();
        return -1;
    }
    return count;
}

int SoftBounceLog::CountOf(const QString &address)
{
    QSqlQuery read(m_db);
    read.prepare(QStringLiteral("SELECT Count FROM SoftBounces WHERE Email = ?"));
    read.addBindValue(address.trimmed().toLower());
    // A failed query and an unknown address both give 0.
    return read.exec() && read.next() ? read.value(0).toInt() : 0;
}

bool SoftBounceLog::Forget(const QString &address, QString *error)
{
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("DELETE FROM SoftBounces WHERE Email = ?"));
    query.addBindValue(address.trimmed().toLower());
    if (!query.exec()) {
        *error = query.lastError().text();
        return false;
    }
    return true;
}
