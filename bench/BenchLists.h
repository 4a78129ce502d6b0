#pragma once

// Address lists and accounts the benchmarks work on.

#include "config/EmailAccounts.h"
#include "config/KSTEmailAccount.h"
#include "tabledb/TableDatabase.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <memory>

namespace bench {

// A new list file holding the table, filled with rows values for the named columns: one
// prepared INSERT in one transaction past the table layer, so that building a million
// rows takes seconds.
inline bool MakeList(const QString &path, const TableDef &table, const QStringList &columns, qint64 rows,
                     const std::function<QVariantList(qint64)> &row)
{
    {
        TableDatabase db;
        if (db.Create(path) || db.CreateTable(table))
            return false;
    }
    bool filled = false;
    {
        QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench_fill"));
        raw.setDatabaseName(path);
        if (raw.open() && raw.transaction()) {
            QStringList marks;
            for (qsizetype i = 0; i < columns.size(); ++i)
                marks << QStringLiteral("?");
            QSqlQuery insert(raw);
            filled = insert.prepare(QStringLiteral("INSERT INTO \"") + table.name + QStringLiteral("\" (") + columns.join(QLatin1Char(','))
                                    + QStringLiteral(") VALUES (") + marks.join(QLatin1Char(',')) + QLatin1Char(')'));
            for (qint64 n = 0; filled && n < rows; ++n) {
                const QVariantList values = row(n);
                for (qsizetype i = 0; i < values.size(); ++i)
                    insert.bindValue(int(i), values[i]);
                filled = insert.exec();
            }
            filled = raw.commit() && filled;
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench_fill"));
    return filled;
}

// The delivery-service account the benchmarks send with, saved and known to the program.
inline std::shared_ptr<KSTEmailAccount> AddServiceAccount(const QString &serverToUse = QString())
{
    auto account = std::make_shared<KSTEmailAccount>();
    account->AccountName = QStringLiteral("Shop");
    account->AccountType = kAccountTypeSkyvern;
    account->EmailAddress = QStringLiteral("Demo Shop <demo@example.org>");
    account->User = QStringLiteral("demo");
    account->Password = QStringLiteral("s3cret");
    account->ServerToUse = serverToUse;
    account->SaveToAccess();
    AllEmailAccounts().Add(account, AccountKey(account->ID));
    return account;
}

} // namespace bench
