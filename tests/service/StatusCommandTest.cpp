/*
 * Checks what the status command prints while the service runs: the idle summary line, then the
 * summary and tab-separated job row for one scheduled mailing, then the summary after that job is
 * cancelled. The SkyverndStatus helper runs the program as its own process against the fixture's
 * data directory and returns its standard output as non-empty lines, so each test calls start()
 * before asking for status.
 */
#include "SkyverndFixture.h"

#include <gtest/gtest.h>

namespace {

using namespace skyvernd_test;

class SkyverndStatus : public Skyvernd
{
protected:
    // Failures here are non-fatal expectations, so whatever output came back is still returned for
    // the caller's own checks. Skipping empty parts keeps a trailing newline from adding an entry.
    // The wait allows up to 30 seconds.
    QStringList status()
    {
        QProcess p;
        p.start(kProgram, {QStringLiteral("--data"), data(), QStringLiteral("status")});
        EXPECT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
};

TEST_F(SkyverndStatus, ListsTheJobsStillToSendWhileTheServiceRuns)
{
    addDemo();
    start();
    EXPECT_EQ(status(), QStringList{QStringLiteral("0 jobs: 0 recipients queued, 0 scheduled, 0 being sent, 0 still being stored; "
                                                   "0 delivered in the last hour")});
    ServiceCommand later = laterMailing(5, QStringLiteral("5-Later"));
    later.Name = QStringLiteral("Next year");
    ASSERT_EQ(exchange(later).ResponseString, QStringLiteral("Email delivery successful"));
    expectEveryRecipientOnce(QStringLiteral("5-Later"), 5, "Queued");   // all stored as rows by now

    const QStringList lines = status();
    // Three lines: the summary, a line this test does not check, and one row for the single job.
    ASSERT_EQ(lines.size(), 3) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("1 jobs: 0 recipients queued, 5 scheduled, 0 being sent, 0 still being stored; "
                                       "0 delivered in the last hour"));
    const QStringList fields = lines[2].split(QLatin1Char('\t'));
    // Twelve tab-separated fields: the first is not compared, fields 1 to 10 are compared as a
    // block, and the last is checked on its own.
    ASSERT_EQ(fields.size(), 12) << lines[2].toStdString();
    EXPECT_EQ(fields.mid(1, 10), (QStringList{QStringLiteral("demo"), QStringLiteral("5-Later"), QStringLiteral("Next year"),
                                              QStringLiteral("scheduled"), QStringLiteral("0"), QStringLiteral("5"),
                                              QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0")}));
    // The last field must begin with next year's number, matching the job's name "Next year".
    EXPECT_TRUE(fields[11].startsWith(QString::number(QDate::currentDate().year() + 1)));

    ServiceCommand cancel = login("CancelJob");
    cancel.Logfile = QStringLiteral("5-Later");
    cancel.JobID = QStringLiteral("5-Later");
    EXPECT_EQ(exchange(cancel).ResponseString, QStringLiteral("JobCanceled"));
    // Once the job is cancelled, the summary no longer counts it.
    EXPECT_TRUE(status().first().startsWith(QStringLiteral("0 jobs:")));
}

} // namespace
