/*
 * Starts throwaway PostgreSQL and MariaDB servers on demand for database tests, at most one of
 * each per test program, and points ODBC at them. ensure makes a /tmp folder and a free loopback
 * port, initialises a data directory, starts the server and polls until it answers. It then
 * creates the app user and the appdb database, and rewrites the ODBC files and environment
 * variables. reset empties appdb between tests. stopAll stops both servers and deletes their
 * folders, and a gtest environment calls it after the last test.
 */
#include "DatabaseServers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>

namespace {

const char *const kPostgresBin = "/usr/lib/postgresql/15/bin/";
const char *const kPostgresDriver = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so";
const char *const kMariaDbDriver = "/usr/lib/x86_64-linux-gnu/odbc/libmaodbc.so";
constexpr int kStartTimeoutMs = 30000;

// Binds to port 0 so the kernel picks a free loopback port, then reads back the number it chose;
// the socket is closed before the server binds it. Returns 0 on any failure.
int freePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// A folder under /tmp: socket paths must stay short.
QString makeFolder(const char *prefix)
{
    // mkdtemp replaces the six X's in place, so /tmp/pgXXXXXX becomes a unique folder name; an
    // empty result means failure.
    QByteArray pattern = QByteArray("/tmp/") + prefix + "XXXXXX";
    if (!mkdtemp(pattern.data()))
        return QString();
    return QString::fromLocal8Bit(pattern);
}

// The user a child runs as: PostgreSQL refuses root.
struct RunAs {
    uid_t uid = 0;
    gid_t gid = 0;
    bool change = false;
};

// A switch of user happens only when running as root and a postgres account exists; otherwise the
// child keeps the current user.
RunAs postgresUser()
{
    RunAs as;
    if (geteuid() != 0)
        return as;
    if (const passwd *entry = getpwnam("postgres")) {
        as.uid = entry->pw_uid;
        as.gid = entry->pw_gid;
        as.change = true;
    }
    return as;
}

// Every child ends with the test program, also when the program dies.
void prepareChild(QProcess &process, RunAs as)
{
    // Runs in the child before exec. The group is set before the user, since after setuid to a
    // non-root user the group can no longer be changed. Exit code 126 marks a failed switch.
    // SIGTERM is sent to the child when its parent dies.
    process.setChildProcessModifier([as] {
        if (as.change) {
            if (setgid(as.gid) != 0 || setuid(as.uid) != 0)
                _exit(126);
        }
        prctl(PR_SET_PDEATHSIG, SIGTERM);
    });
}

// Runs a setup tool to completion within the start timeout. A timeout, crash or nonzero exit fails
// and puts the tool's merged output and Qt's error text into error.
bool runTool(const QString &program, const QStringList &arguments, RunAs as, const QString &folder, QString *error)
{
    QProcess process;
    prepareChild(process, as);
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(kStartTimeoutMs) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAll()) + process.errorString();
        process.kill();
        process.waitForFinished(1000);
        return false;
    }
    return true;
}

QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

class ServersEnvironment : public ::testing::Environment
{
public:
    void TearDown() override { DatabaseServers::instance().stopAll(); }
};

// Registered before the tests run, so the servers stop with the last test.
::testing::Environment *const registered = ::testing::AddGlobalTestEnvironment(new ServersEnvironment);

} // namespace

// One server's state: its folder holds the data directory, socket and logs, and running is set
// once the server answers.
struct DatabaseServers::Server {
    QString folder;
    int port = 0;
    QProcess *process = nullptr;
    bool running = false;
    QString failure;   // a start that failed is not tried again
};

// Index 0 is PostgreSQL and 1 is MariaDB, matching server().
DatabaseServers::DatabaseServers() : m_servers{new Server, new Server}
{
    (void)registered;
}

DatabaseServers::~DatabaseServers()
{
    stopAll();
    delete m_servers[0];
    delete m_servers[1];
}

DatabaseServers &DatabaseServers::instance()
{
    static DatabaseServers servers;
    return servers;
}

DatabaseServers::Server &DatabaseServers::server(ServerKind kind)
{
    return *m_servers[kind == ServerKind::PostgreSql ? 0 : 1];
}

const DatabaseServers::Server &DatabaseServers::server(ServerKind kind) const
{
    return *m_servers[kind == ServerKind::PostgreSql ? 0 : 1];
}

QString DatabaseServers::dataSource(ServerKind kind)
{
    // The odbc.ini sections with the app password that writeOdbcIni writes for each engine.
    return kind == ServerKind::PostgreSql ? QStringLiteral("pgtest") : QStringLiteral("mytest");
}

int DatabaseServers::port(ServerKind kind) const
{
    return server(kind).port;
}

QString DatabaseServers::socketFolder(ServerKind kind) const
{
    return server(kind).folder;
}

bool DatabaseServers::writeOdbcIni(QString *error)
{
    // The ODBC folder is made once and reused. Both files are rewritten from scratch on each call,
    // so they list only the servers running now.
    if (m_odbcFolder.isEmpty()) {
        m_odbcFolder = makeFolder("odbc");
        if (m_odbcFolder.isEmpty()) {
            *error = QStringLiteral("no folder for odbc.ini");
            return false;
        }
    }
    QString drivers = QStringLiteral("[PG]\nDriver=%1\n[MariaDB]\nDriver=%2\n")
                          .arg(QLatin1String(kPostgresDriver), QLatin1String(kMariaDbDriver));
    QString sources;
    const Server &pg = server(ServerKind::PostgreSql);
    if (pg.running) {
        // Each running server gets two sources with the same settings: one with the app password
        // and one, ending in nopw, without it.
        const QString common = QStringLiteral("Driver=PG\nServername=127.0.0.1\nPort=%1\nDatabase=appdb\nUsername=app\nUseServerSidePrepare=0\n").arg(pg.port);
        sources += QStringLiteral("[pgtest]\n") + common + QStringLiteral("Password=secret\n");
        sources += QStringLiteral("[pgnopw]\n") + common;
    }
    const Server &my = server(ServerKind::MariaDb);
    if (my.running) {
        const QString common = QStringLiteral("Driver=MariaDB\nServer=127.0.0.1\nPort=%1\nDatabase=appdb\nUser=app\n").arg(my.port);
        sources += QStringLiteral("[mytest]\n") + common + QStringLiteral("Password=secret\n");
        sources += QStringLiteral("[mynopw]\n") + common;
    }
    QFile inst(m_odbcFolder + QStringLiteral("/odbcinst.ini"));
    QFile ini(m_odbcFolder + QStringLiteral("/odbc.ini"));
    if (!inst.open(QIODevice::WriteOnly | QIODevice::Truncate) || !ini.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = QStringLiteral("cannot write odbc.ini");
        return false;
    }
    inst.write(drivers.toUtf8());
    ini.write(sources.toUtf8());
    inst.close();
    ini.close();
    // Points the ODBC driver manager at these files, for this process and for children started
    // after this.
    qputenv("ODBCSYSINI", m_odbcFolder.toLocal8Bit());
    qputenv("ODBCINI", (m_odbcFolder + QStringLiteral("/odbc.ini")).toLocal8Bit());
    return true;
}

bool DatabaseServers::ensure(ServerKind kind, QString *error)
{
    Server &s = server(kind);
    if (s.running)
        return true;
    // A start that failed is remembered, so later calls return the same error at once instead of
    // repeating the slow setup.
    if (!s.failure.isEmpty()) {
        *error = s.failure;
        return false;
    }
    const auto fail = [&s, error](const QString &why) {
        s.failure = why;
        *error = why;
        return false;
    };
    s.folder = makeFolder(kind == ServerKind::PostgreSql ? "pg" : "my");
    s.port = freePort();
    if (s.folder.isEmpty() || s.port == 0)
        return fail(QStringLiteral("no folder or port for the server"));
    QElapsedTimer clock;
    clock.start();
    QString why;
    if (kind == ServerKind::PostgreSql) {
        const RunAs as = postgresUser();
        // initdb runs as postgres and must be able to write into the folder.
        if (as.change && chown(QFile::encodeName(s.folder).constData(), as.uid, as.gid) != 0)
            return fail(QStringLiteral("cannot hand the folder to postgres"));
        // Socket connections are trusted, so the setup tools connect as postgres without a
        // password. TCP connections need a SCRAM password, which the app role gets.
        if (!runTool(QLatin1String(kPostgresBin) + QStringLiteral("initdb"),
                     {QStringLiteral("-D"), s.folder + QStringLiteral("/data"), QStringLiteral("-U"), QStringLiteral("postgres"),
                      QStringLiteral("-N"), QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--locale=C.UTF-8"),
                      QStringLiteral("--auth-local=trust"), QStringLiteral("--auth-host=scram-sha-256")},
                     as, s.folder, &why))
            return fail(why);
        s.process = new QProcess;
        prepareChild(*s.process, as);
        s.process->setWorkingDirectory(s.folder);
        s.process->setStandardOutputFile(s.folder + QStringLiteral("/server.log"));
        s.process->setStandardErrorFile(s.folder + QStringLiteral("/server.log"), QIODevice::Append);
        // The Unix socket goes into the folder (-k) and TCP listens on loopback only. fsync and
        // full-page writes are off because the data is thrown away.
        s.process->start(QLatin1String(kPostgresBin) + QStringLiteral("postgres"),
                         {QStringLiteral("-D"), s.folder + QStringLiteral("/data"), QStringLiteral("-p"), QString::number(s.port),
                          QStringLiteral("-k"), s.folder, QStringLiteral("-c"), QStringLiteral("listen_addresses=127.0.0.1"),
                          QStringLiteral("-c"), QStringLiteral("fsync=off"), QStringLiteral("-c"),
                          QStringLiteral("full_page_writes=off")});
        // Polls pg_isready every 30 ms. If the server process has exited or the start timeout has
        // passed, it stops everything and reports the server log.
        for (;;) {
            QProcess ready;
            ready.start(QLatin1String(kPostgresBin) + QStringLiteral("pg_isready"),
                        {QStringLiteral("-q"), QStringLiteral("-h"), s.folder, QStringLiteral("-p"), QString::number(s.port)});
            ready.waitForFinished(5000);
            if (ready.exitCode() == 0)
                break;
            if (s.process->state() == QProcess::NotRunning || clock.elapsed() > kStartTimeoutMs) {
                // Stops both servers, including one started earlier, and deletes their folders.
                stopAll();
                return fail(QStringLiteral("PostgreSQL did not start: ") + readFile(s.folder + QStringLiteral("/server.log")));
            }
            QThread::msleep(30);
        }
        s.running = true;
        // Creates the app role and appdb over the socket as the postgres database user; psql runs
        // as the current user, which trust allows.
        if (!runTool(QStringLiteral("psql"),
                     {QStringLiteral("-h"), s.folder, QStringLiteral("-p"), QString::number(s.port), QStringLiteral("-U"),
                      QStringLiteral("postgres"), QStringLiteral("-qX"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                      QStringLiteral("-c"), QStringLiteral("CREATE ROLE app LOGIN PASSWORD 'secret'"), QStringLiteral("-c"),
                      QStringLiteral("CREATE DATABASE appdb OWNER app")},
                     RunAs(), s.folder, &why))
            return fail(why);
    } else {
        const bool root = geteuid() == 0;
        QStringList userArgument;
        if (root)
            userArgument << QStringLiteral("--user=root");   // no switch of user: the child keeps its end-with-parent signal
        // The root account authenticates by socket, so the mariadb tools connect as root over the
        // socket without a password.
        if (!runTool(QStringLiteral("mariadb-install-db"),
                     QStringList{QStringLiteral("--no-defaults")} + userArgument
                         + QStringList{QStringLiteral("--datadir=") + s.folder + QStringLiteral("/data"),
                                       QStringLiteral("--skip-test-db"), QStringLiteral("--auth-root-authentication-method=socket")},
                     RunAs(), s.folder, &why))
            return fail(why);
        s.process = new QProcess;
        prepareChild(*s.process, RunAs());
        s.process->setWorkingDirectory(s.folder);
        s.process->setProcessChannelMode(QProcess::MergedChannels);
        s.process->setStandardOutputFile(s.folder + QStringLiteral("/server.log"));
        const QString socket = s.folder + QStringLiteral("/mysql.sock");
        // The socket, pid file and error log sit in the folder, apart from any system instance.
        // Binary logging is off and commits do not flush the log.
        s.process->start(QStringLiteral("mariadbd"),
                         QStringList{QStringLiteral("--no-defaults")} + userArgument
                             + QStringList{QStringLiteral("--datadir=") + s.folder + QStringLiteral("/data"),
                                           QStringLiteral("--socket=") + socket, QStringLiteral("--port=%1").arg(s.port),
                                           QStringLiteral("--bind-address=127.0.0.1"),
                                           QStringLiteral("--pid-file=") + s.folder + QStringLiteral("/mariadbd.pid"),
                                           QStringLiteral("--log-error=") + s.folder + QStringLiteral("/error.log"),
                                           QStringLiteral("--skip-log-bin"), QStringLiteral("--innodb-flush-log-at-trx-commit=0"),
                                           QStringLiteral("--character-set-server=utf8mb4"),
                                           QStringLiteral("--collation-server=utf8mb4_general_ci")});
        for (;;) {
            QProcess ping;
            ping.start(QStringLiteral("mariadb-admin"), {QStringLiteral("--no-defaults"), QStringLiteral("--socket=") + socket,
                                                         QStringLiteral("-uroot"), QStringLiteral("ping")});
            ping.waitForFinished(5000);
            if (ping.exitCode() == 0)
                break;
            if (s.process->state() == QProcess::NotRunning || clock.elapsed() > kStartTimeoutMs) {
                stopAll();
                return fail(QStringLiteral("MariaDB did not start: ") + readFile(s.folder + QStringLiteral("/error.log")));
            }
            QThread::msleep(30);
        }
        s.running = true;
        // app may connect from any host and has all rights on appdb.
        if (!runTool(QStringLiteral("mariadb"),
                     {QStringLiteral("--no-defaults"), QStringLiteral("--socket=") + socket, QStringLiteral("-uroot"),
                      QStringLiteral("-e"),
                      QStringLiteral("CREATE DATABASE appdb CHARACTER SET utf8mb4; CREATE USER app@'%' IDENTIFIED BY 'secret'; "
                                     "GRANT ALL ON appdb.* TO app@'%';")},
                     RunAs(), s.folder, &why))
            return fail(why);
    }
    // Written only after the server answers, so odbc.ini lists it.
    if (!writeOdbcIni(&why))
        return fail(why);
    return true;
}

bool DatabaseServers::reset(ServerKind kind, QString *error)
{
    if (!ensure(kind, error))
        return false;
    const Server &s = server(kind);
    // Dropping and recreating the public schema, owned by app, removes every table left by earlier
    // tests but keeps the database and role.
    if (kind == ServerKind::PostgreSql)
        return runTool(QStringLiteral("psql"),
                       {QStringLiteral("-h"), s.folder, QStringLiteral("-p"), QString::number(s.port), QStringLiteral("-U"),
                        QStringLiteral("postgres"), QStringLiteral("-d"), QStringLiteral("appdb"), QStringLiteral("-qX"),
                        QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-c"),
                        QStringLiteral("DROP SCHEMA public CASCADE; CREATE SCHEMA public AUTHORIZATION app")},
                       RunAs(), s.folder, error);
    // The grant on appdb.* names the database, so app keeps its rights after the drop and create.
    return runTool(QStringLiteral("mariadb"),
                   {QStringLiteral("--no-defaults"), QStringLiteral("--socket=") + s.folder + QStringLiteral("/mysql.sock"),
                    QStringLiteral("-uroot"), QStringLiteral("-e"),
                    QStringLiteral("DROP DATABASE appdb; CREATE DATABASE appdb CHARACTER SET utf8mb4")},
                   RunAs(), s.folder, error);
}

void DatabaseServers::stopAll()
{
    for (Server *s : m_servers) {
        if (s->process) {
            if (s->process->state() != QProcess::NotRunning) {
                // PostgreSQL's fast shutdown; MariaDB shuts down on the same signal.
                s->process->terminate();
                // Waits 15 seconds for a clean exit, then kills and waits 5 seconds more.
                if (!s->process->waitForFinished(15000)) {
                    s->process->kill();
                    s->process->waitForFinished(5000);
                }
            }
            delete s->process;
            s->process = nullptr;
        }
        // failure is left as is, so a server that failed to start is still not retried after
        // stopAll.
        s->running = false;
        if (!s->folder.isEmpty()) {
            QDir(s->folder).removeRecursively();
            s->folder.clear();
        }
    }
    if (!m_odbcFolder.isEmpty()) {
        QDir(m_odbcFolder).removeRecursively();
        m_odbcFolder.clear();
    }
}

std::vector<ListEngine> ListEngines()
{
    std::vector<ListEngine> all{ListEngine::Sqlite};
    // The server engines are added only when the variable is set, whatever its value; SQLite
    // always runs.
    if (qEnvironmentVariableIsSet("ORBELLE_SERVER_TESTS"))
        all.insert(all.end(), {ListEngine::PostgreSql, ListEngine::MariaDb});
    return all;
}

std::string ListEngineName(const ::testing::TestParamInfo<ListEngine> &info)
{
    // Test name suffix for each engine; Unknown covers values outside the enum.
    switch (info.param) {
    case ListEngine::Sqlite: return "Sqlite";
    case ListEngine::PostgreSql: return "PostgreSql";
    case ListEngine::MariaDb: return "MariaDb";
    }
    return "Unknown";
}
