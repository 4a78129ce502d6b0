#pragma once

#include <QDateTime>
#include <QSqlDatabase>
#include <QString>

// Temporary delivery failures per address, counted across inbox checks: one soft bounce
// says little (a full mailbox, a greylisting server), repeated ones within a while say
// that the address no longer takes mail. An SQLite file "logs/SoftBounces.mdb" in the
// data folder; addresses are bound values and compare regardless of case.
class SoftBounceLog
{
public:
    // Soft bounces that count as a hard one.
    static constexpr int kThreshold = 3;
    // A soft bounce this long after the previous one starts the count again.
    static constexpr int kWindowDays = 30;

    static QString Path();

    SoftBounceLog();
    ~SoftBounceLog();
    SoftBounceLog(const SoftBounceLog &) = delete;
    SoftBounceLog &operator=(const SoftBounceLog &) = delete;

    bool Open(QString *error);
    void Close();
    // Counts one more soft bounce; the count including it, or -1 on failure.
    int Count(const QString &address, const QDateTime &when, QString *error);
    // The stored count (0 when none).
    int CountOf(const QString &address);
    // Forgets the address (after it was suppressed, or subscribed again).
    bool Forget(const QString &address, QString *error);

private:
    QString m_connection;
    QSqlDatabase m_db;
};
