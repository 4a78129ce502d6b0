/*
 * Runs the service's "account" command as a child process against one temporary data folder and
 * checks each call's exit code, standard error and standard output. The cases run in order on the
 * same folder, so each sees the accounts left by the earlier ones. An add succeeds once, a second
 * add of the same name fails, set changes the account, list shows it and remove deletes it. Exit
 * code 2 marks misuse of the arguments, 1 a failure with valid arguments and 0 success.
 */
#include "SkyverndFixture.h"

#include <gtest/gtest.h>

namespace {

using namespace skyvernd_test;

struct CommandRun
{
    int exitCode = -1;
    QString out, err;
};

CommandRun accountCommand(const QString &data, const QStringList &args, const QByteArray &input)
{
    QProcess p;
    p.start(kProgram, QStringList{QStringLiteral("--data"), data, QStringLiteral("account")} + args);
    EXPECT_TRUE(p.waitForStarted());
    // The password is read from standard input. Closing the write channel gives the program end of
    // input, so an empty input counts as no password instead of leaving the program waiting.
    p.write(input);
    p.closeWriteChannel();
    // Thirty seconds bounds a hung program; a timeout fails the expectation, but whatever output
    // was captured is still returned.
    EXPECT_TRUE(p.waitForFinished(30000));
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

// The account commands as scripts use them: each line's exit code and what it says, in
// order, on one data folder.
TEST(AccountCommand, ExitCodesAndMessagesOfEachVerb)
{
    const QTemporaryDir dir;
    const char *usage = "usage: skyvernd [--data DIR] account add USER";
    struct Case
    {
        QStringList args;
        QByteArray input;
        int exitCode;
        const char *err;   // the start of standard error; empty: nothing
        const char *out;   // a text standard output holds; empty: nothing
    };
    // The earlier failures, including the unknown option, the negative -5 and the non-numeric
    // counts, must leave no account behind; otherwise the later successful add of u1 would fail as
    // a duplicate.
    const Case cases[] = {
        {{}, {}, 2, usage, ""},
        {{"frobnicate", "u1"}, {}, 2, usage, ""},
        {{"list", "extra"}, {}, 2, usage, ""},
        {{"add"}, {}, 2, usage, ""},
        {{"add", "u1", "u2", "--email", "x@example.org"}, {}, 2, usage, ""},
        {{"add", "u1"}, "pw\n", 2, "skyvernd: account add needs --email\n", ""},
        {{"add", "u1", "--email"}, "pw\n", 2, usage, ""},
        {{"add", "u1", "--email", "x@example.org", "--bogus"}, "pw\n", 2, "skyvernd: unknown option --bogus\nusage:", ""},
        {{"add", "u1", "--email", "x@example.org", "--max-mails", "many"}, "pw\n", 2,
         "skyvernd: --max-mails takes a whole number\n", ""},
        {{"add", "u1", "--email", "x@example.org", "--max-per-day", "-5"}, "pw\n", 2,
         "skyvernd: --max-per-day takes a whole number\n", ""},
        {{"add", "u1", "--email", "x@example.org", "--verp", "yes"}, "pw\n", 2, "skyvernd: --verp takes on or off\n", ""},
        {{"add", "u1", "--email", "x@example.org"}, {}, 1, "skyvernd: no password on standard input\n", ""},
        {{"add", "u1", "--email", "x@example.org", "--max-mails", "50", "--verp", "on"}, "pw\n", 0, "", ""},
        {{"add", "u1", "--email", "y@example.org"}, "pw\n", 1, "skyvernd: the account u1 exists already\n", ""},
        {{"set", "nobody", "--email", "z@example.org"}, {}, 1, "skyvernd: no account nobody\n", ""},
        {{"set", "u1", "--max-size", "ten"}, {}, 2, "skyvernd: --max-size takes a whole number\n", ""},
        {{"set", "u1", "--password-stdin"}, {}, 1, "skyvernd: the password was not changed\n", ""},
        {{"set", "u1", "--max-per-hour", "7", "--max-per-day", "9", "--verp", "off", "--home-server", " other:1 ", "--email",
          " z@example.org "}, {}, 0, "", ""},
        {{"list"}, {}, 0, "",
         "user\temail\tmax-mails\tmax-size\tsent-this-month\thome-server\tmax-per-hour\tmax-per-day\tverp\n"
         "u1\tz@example.org\t50\t10485760\t0\tother:1\t7\t9\toff\n"},
        {{"remove", "nobody"}, {}, 1, "skyvernd: no account nobody\n", ""},
        {{"remove", "u1"}, {}, 0, "", ""},
        {{"list"}, {}, 0, "", "verp\n"},
    };
    // The joined arguments label each failure, so a broken case can be told apart from the others
    // in the log.
    for (const Case &c : cases) {
        const std::string line = c.args.join(QLatin1Char(' ')).toStdString();
        const CommandRun run = accountCommand(dir.path(), c.args, c.input);
        EXPECT_EQ(run.exitCode, c.exitCode) << line << "\n" << run.err.toStdString();
        // Standard error is matched by its start, so a case can give just the message and ignore
        // the usage text after it.
        if (*c.err)
            EXPECT_TRUE(run.err.startsWith(QString::fromUtf8(c.err))) << line << ": " << run.err.toStdString();
        else
            EXPECT_EQ(run.err, QString()) << line;
        // Standard output is matched by its end. The first list shows that set trimmed the spaces
        // around --home-server and --email and kept add's --max-mails 50. After the remove,
        // "verp\n" matches only when the header is the last line, so no account rows remain.
        if (*c.out)
            EXPECT_TRUE(run.out.endsWith(QString::fromUtf8(c.out))) << line << ": " << run.out.toStdString();
        else
            EXPECT_EQ(run.out, QString()) << line;
    }
}

} // namespace
