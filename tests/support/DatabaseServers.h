#pragma once

#include <QString>

#include <gtest/gtest.h>

#include <string>
#include <vector>

// PostgreSQL and MariaDB servers for the tests that run lists on a database server.
// Each starts on first use, once per test program, on a free loopback port with its data
// in a short folder under /tmp, and stops when the program ends (and with it, should it
// die first). A private odbc.ini and odbcinst.ini (ODBCSYSINI, ODBCINI) name them:
// the data source "pgtest" or "mytest" logs in as "app" with the password "secret";
// "pgnopw" and "mynopw" name the same databases without the password.
enum class ServerKind { PostgreSql, MariaDb };

// The engines a list test runs on: SQLite always, PostgreSQL and MariaDB through ODBC where
// ORBELLE_SERVER_TESTS is set (their ctest entries set it).
enum class ListEngine { Sqlite, PostgreSql, MariaDb };
std::vector<ListEngine> ListEngines();
std::string ListEngineName(const ::testing::TestParamInfo<ListEngine> &info);
inline ServerKind ServerKindOf(ListEngine engine)
{
    return engine == ListEngine::PostgreSql ? ServerKind::PostgreSql : ServerKind::MariaDb;
}

class DatabaseServers
{
public:
    static DatabaseServers &instance();

    // Starts the server unless it runs; false with the reason when it cannot start.
    bool ensure(ServerKind kind, QString *error);
    // Empties the application database: every table and view gone.
    bool reset(ServerKind kind, QString *error);
    static QString dataSource(ServerKind kind);
    static QString connectText(ServerKind kind) { return QStringLiteral("ODBC;DSN=") + dataSource(kind); }
    int port(ServerKind kind) const;
    // The folder of the server's socket, for its own command-line client.
    QString socketFolder(ServerKind kind) const;
    void stopAll();

private:
    DatabaseServers();
    ~DatabaseServers();
    struct Server;
    bool writeOdbcIni(QString *error);
    Server &server(ServerKind kind);
    const Server &server(ServerKind kind) const;

    Server *m_servers[2];
    QString m_odbcFolder;
};
