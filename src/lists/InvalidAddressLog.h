#pragma once

#include <QHash>
#include <QSqlDatabase>
#include <QString>

#include <optional>

// The reason an undeliverable address was recorded for, classified from a bounce text.
struct BounceClass {
    QString reason;
    int code = 0;
};
BounceClass ClassifyBounce(const QString &bounceText);

// The log of undeliverable addresses: an SQLite file "logs/InvalidAddressLog.mdb" in the
// data folder with one table, InvalidAddresses (Email, Reason, Code). Every statement
// binds the address as a parameter. Addresses compare regardless of letter case.
class InvalidAddressLog
{
public:
    static QString Path();

    InvalidAddressLog();
    ~InvalidAddressLog();
    InvalidAddressLog(const InvalidAddressLog &) = delete;
    InvalidAddressLog &operator=(const InvalidAddressLog &) = delete;

    // Opens the log file; with create, makes it (and its table) when missing. A missing
    // file without create is no error: the log is then empty.
    bool Open(bool create, QString *error = nullptr);
    bool IsOpen() const;
    void Close();

    // Records between the two are written as one change: one sync to disk, not one each.
    bool BeginBatch();
    [[nodiscard]] bool CommitBatch(QString *error = nullptr);

    std::optional<QString> ReasonOf(const QString &address, QString *error = nullptr);
    bool Remove(const QString &address, QString *error = nullptr);
    bool Record(const QString &address, const BounceClass &bounce, QString *error = nullptr);
    // Every recorded address, lower-cased, with its reason: one read for a whole run.
    QHash<QString, QString> LoadAll(QString *error = nullptr);

private:
    QString m_connection;
    QSqlDatabase m_db;
};

// The recorded reason for an address, or "" (also for addresses holding a character that
// is never looked up: ' " ; , blank + # * ? / \ ( ) =).
QString IsBadAddress(const QString &address);
bool IsNeverLookedUp(const QString &address);
// Deletes the address's record; nothing when the log or the record does not exist.
void RemoveBadAddress(const QString &address);
// Classifies the bounce text and records or updates the address.
void RecordInvalidAddress(const QString &address, const QString &bounceText);
