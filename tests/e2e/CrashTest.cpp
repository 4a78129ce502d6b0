#include "FollowUpTestSupport.h"

#include "delivery/SendMailing.h"

#include <QDirIterator>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>

#include <cstdio>
#include <map>

// The program killed with SIGKILL at random moments while it sends a mailing or a
// follow-up run to the reference service, then run again until it is done: every
// recipient gets each message once, every record advances once, and the databases stay
// whole. The number of trials and the number of addresses can be raised through
// ORBELLE_CRASH_TRIALS and ORBELLE_CRASH_RECIPIENTS.
//
// Each address stands in the list on several records in a row. The program reads,
// checks and (in a follow-up run) advances every record, which makes a run take its
// time, while the delivery engine holds back the repeats of an address, so the SMTP
// sink receives one message per address and the test stays within its time.

namespace {

int setting(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

struct ProgramRun {
    int exitCode = -1;   // -1: killed, or no normal end
    bool killed = false;
    QString err;
};

// What the harness saw, printed at the end of each test.
struct Figures {
    int trials = 0;
    int runs = 0;
    int kills = 0;
    int resumed = 0;                  // runs that found a job of a killed run and settled it
    std::map<std::string, int> phase;   // where the killed runs were, by their last status line
    int leftFiles = 0;                // transmit files and archives seen after a kill
    int privateFiles = 0;             // of those, readable by the user only

    void print(const char *what) const
    {
        std::string phases;
        for (const auto &[name, count] : phase)
            phases += (phases.empty() ? "" : ", ") + name + " " + std::to_string(count);
        std::printf("[crash] %s: %d trials, %d runs, %d killed (%s), %d resumed a killed run's job; "
                    "%d transmit files left by killed runs, %d of them 0600\n",
                    what, trials, runs, kills, phases.c_str(), resumed, leftFiles, privateFiles);
    }
};

// When a run is killed: killAfterMs after its start, or, with a trigger, that long after
// the trigger first shows on its standard error; never when negative.
struct KillPoint {
    int killAfterMs = -1;
    QString trigger;
};

class CrashHarness : public FollowUpFixture
{
protected:
    void SetUp() override
    {
        FollowUpFixture::SetUp();
        if (!QFile::exists(QStringLiteral("/usr/bin/python3")))
            GTEST_SKIP() << "no /usr/bin/python3 for the SMTP sink";
        ASSERT_TRUE(startServers()) << service.readAllStandardError().toStdString() << sink.readAllStandardError().toStdString();
        // Far more is sent here than a month's allowance of a new account.
        QProcess raise;
        raise.start(QStringLiteral(SKYVERND_PATH), {QStringLiteral("--data"), data.path(), QStringLiteral("account"), QStringLiteral("set"),
                                                    QStringLiteral("demo"), QStringLiteral("--max-mails"), QStringLiteral("100000000")});
        ASSERT_TRUE(raise.waitForFinished(30000) && raise.exitCode() == 0) << raise.readAllStandardError().toStdString();
        trials = setting("ORBELLE_CRASH_TRIALS", 4);
    }

    // count addresses, each on `copies` records in a row.
    void writeRecipients(int count, int copies = kCopies)
    {
        std::vector<QByteArray> texts;
        texts.reserve(size_t(2 * count));
        std::vector<FollowUpRow> rows;
        for (int i = 0; i < count; ++i) {
            texts.push_back(QStringLiteral("r%1@example.org").arg(i, 6, 10, QLatin1Char('0')).toLatin1());
            texts.push_back(QStringLiteral("R%1").arg(i).toLatin1());
        }
        for (int i = 0; i < count; ++i) {
            for (int c = 0; c < copies; ++c)
                rows.push_back({texts[size_t(2 * i)].constData(), texts[size_t(2 * i + 1)].constData(), nullptr, nullptr});
        }
        writeFollowUpList(rows);
        recipients = count;
        records = count * copies;
    }

    std::shared_ptr<KSTMailing> addMailing(const QString &name)
    {
        auto m = std::make_shared<KSTMailing>();
        m->Owner = campaign->Identifier;
        m->MailingName = name;
        m->MsgSubject = name;
        m->MsgPlainText = QStringLiteral("Dear [FirstName]");
        m->EmailAccount = account->ID;
        m->ChooseImmediateDelivery(QDateTime::currentDateTime());
        EXPECT_TRUE(m->SaveToAccess());
        campaign->AddMailing(m);
        return m;
    }

    // The program on the test's data folder. Notes when the trigger text (if any) first
    // showed and when the run ended, from its start.
    ProgramRun runProgram(const QStringList &arguments, const KillPoint &kill = KillPoint(), qint64 *triggeredAt = nullptr,
                          qint64 *endedAt = nullptr)
    {
        QProcess p;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ORBELLE_HOME"), home.path());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(environment);
        p.setReadChannel(QProcess::StandardError);
        ProgramRun run;
        QElapsedTimer clock;
        clock.start();
        p.start(QStringLiteral(ORBELLE_BINARY), arguments);
        if (!p.waitForStarted(10000))
            return run;
        QByteArray err;
        qint64 trigger = -1;
        while (p.state() != QProcess::NotRunning && clock.elapsed() < 180000) {
            qint64 deadline = -1;
            if (kill.killAfterMs >= 0 && (kill.trigger.isEmpty() || trigger >= 0))
                deadline = (kill.trigger.isEmpty() ? 0 : trigger) + kill.killAfterMs;
            if (deadline >= 0 && clock.elapsed() >= deadline) {
                p.kill();   // SIGKILL
                run.killed = true;
                break;
            }
            p.waitForReadyRead(deadline >= 0 ? int(qMax<qint64>(1, deadline - clock.elapsed())) : 50);
            err += p.readAllStandardError();
            if (trigger < 0 && !kill.trigger.isEmpty() && err.contains(kill.trigger.toUtf8()))
                trigger = clock.elapsed();
        }
        p.waitForFinished(10000);
        if (endedAt)
            *endedAt = clock.elapsed();
        if (triggeredAt)
            *triggeredAt = trigger;
        run.err = QString::fromLocal8Bit(err + p.readAllStandardError());
        if (!run.killed && p.exitStatus() == QProcess::NormalExit)
            run.exitCode = p.exitCode();
        return run;
    }

    // Notes a killed run: where its job stood by the record it left, and its files.
    void noteKill(Figures &figures)
    {
        ++figures.kills;
        std::string phase = "no job open";
        const QStringList journals = QDir(home.path()).entryList({QStringLiteral("*.job"), QStringLiteral("*.journal")}, QDir::Files);
        for (const QString &name : journals) {
            QFile journal(QDir(home.path()).filePath(name));
            if (journal.open(QIODevice::ReadOnly)) {
                const QString stage = QJsonDocument::fromJson(journal.readLine()).object().value(QStringLiteral("stage")).toString();
                phase = stage == QLatin1String("uploading") ? "job uploaded or unanswered" : "job being written";
            }
        }
        ++figures.phase[phase];
        const QFileInfoList files = QDir(home.path()).entryInfoList({QStringLiteral("Mailing*-Transmit.txt*")}, QDir::Files);
        for (const QFileInfo &file : files) {
            ++figures.leftFiles;
            if ((file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup
                                       | QFileDevice::WriteOther)) == 0)
                ++figures.privateFiles;
        }
    }

    // A kill moment: one time in three anywhere in a run of `full` ms; else within
    // `window` ms after the trigger, the moment the job's upload starts, so that the
    // upload, the service's answer and what the program does with it are hit often.
    static KillPoint killMoment(qint64 full, const QString &trigger, qint64 window)
    {
        auto *random = QRandomGenerator::global();
        if (random->bounded(3) == 0)
            return {int(random->bounded(int(full + 1))), QString()};
        return {int(random->bounded(int(window + 1))), trigger};
    }

    // Counts of delivered messages by "subject|recipient", once count of them arrived and
    // no more came for a while.
    QHash<QString, int> deliveredMessages(qint64 expected)
    {
        QDir dir(maildir() + QStringLiteral("/new"));
        QElapsedTimer clock;
        clock.start();
        qint64 seen = -1;
        QElapsedTimer still;
        still.start();
        while (clock.elapsed() < 240000) {
            const qint64 now = dir.entryList(QDir::Files).size();
            if (now != seen) {
                seen = now;
                still.restart();
            }
            if ((now >= expected && still.elapsed() > 2000) || still.elapsed() > 30000)
                break;
            QThread::msleep(200);
        }
        QHash<QString, int> counts;
        for (QDirIterator it(dir.path(), QDir::Files); it.hasNext();) {
            QFile file(it.next());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            QString subject, to;
            while (!file.atEnd()) {
                const QByteArray line = file.readLine().trimmed();
                if (line.isEmpty())
                    break;
                if (line.startsWith("Subject: "))
                    subject = QString::fromUtf8(line.mid(9));
                else if (line.startsWith("X-RcptTo: "))
                    to = QString::fromUtf8(line.mid(10)).remove(QLatin1Char('<')).remove(QLatin1Char('>')).trimmed().toLower();
            }
            ++counts[subject + QLatin1Char('|') + to];
        }
        return counts;
    }

    // Each expected key once, and nothing else.
    static void expectEachOnce(const QHash<QString, int> &counts, const QStringList &expected, const char *what)
    {
        qint64 missing = 0, doubled = 0, delivered = 0;
        QSet<QString> wanted(expected.begin(), expected.end());
        for (auto it = counts.begin(); it != counts.end(); ++it) {
            delivered += it.value();
            if (!wanted.contains(it.key()))
                ADD_FAILURE() << "unexpected message " << it.key().toStdString();
            else if (it.value() > 1)
                doubled += it.value() - 1;
        }
        for (const QString &key : expected)
            missing += counts.value(key) == 0;
        std::printf("[crash] %s: %lld messages expected, %lld delivered, %lld missing, %lld sent twice or more\n", what,
                    qint64(expected.size()), delivered, missing, doubled);
        EXPECT_EQ(missing, 0) << what;
        EXPECT_EQ(doubled, 0) << what;
    }

    void expectWholeDatabases()
    {
        for (const QString &path : {listFile, ConfigurationSetting(), data.path() + QStringLiteral("/skyvernd.db")})
            EXPECT_EQ(RawValue(path, QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok")) << path.toStdString();
        std::printf("[crash] PRAGMA integrity_check of the list, the configuration and the service's database: %s\n",
                    HasFailure() ? "see failures" : "ok");
    }

    // Nothing of a job is left behind once every run is done.
    void expectNoJobFilesLeft()
    {
        const QStringList left = QDir(home.path()).entryList({QStringLiteral("Mailing*-Transmit.txt*"), QStringLiteral("*.job"),
                                                             QStringLiteral("*.journal")},
                                                            QDir::Files);
        EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
    }

    QStringList everyRecipient(const QString &subject) const
    {
        QStringList keys;
        keys.reserve(recipients);
        for (int i = 0; i < recipients; ++i)
            keys << subject + QStringLiteral("|r%1@example.org").arg(i, 6, 10, QLatin1Char('0'));
        return keys;
    }

    static constexpr int kCopies = 20;
    int trials = 0;
    int recipients = 0;   // addresses
    int records = 0;
};

TEST_F(CrashHarness, KilledMailingsReachEveryRecipientOnce)
{
    writeRecipients(setting("ORBELLE_CRASH_RECIPIENTS", 2500), 100);
    const QStringList send{QStringLiteral("send"), campaign->ListName};
    Figures figures;
    QStringList expected;

    // A run that is not killed tells how long one takes, and how long from the start
    // of its upload.
    const QString uploading = QStringLiteral("Submitting data to server...");
    addMailing(QStringLiteral("Trial 0"));
    qint64 upload = -1, full = 0;
    const ProgramRun first = runProgram(send + QStringList{QStringLiteral("Trial 0")}, {-1, uploading}, &upload, &full);
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    ASSERT_GE(upload, 0) << first.err.toStdString();
    expected << everyRecipient(QStringLiteral("Trial 0"));
    std::printf("[crash] one mailing of %d records, %d addresses, takes %lld ms, %lld ms of it from the upload on\n",
                records, recipients, full, full - upload);

    for (int trial = 1; trial <= trials; ++trial) {
        const QString name = QStringLiteral("Trial %1").arg(trial);
        addMailing(name);
        ++figures.trials;
        // One or two killed runs, then runs until the mailing is submitted.
        const int kills = 1 + QRandomGenerator::global()->bounded(2);
        bool done = false;
        for (int k = 0; k < kills && !done; ++k) {
            const ProgramRun run = runProgram(send + QStringList{name}, killMoment(full, uploading, full - upload + 20));
            ++figures.runs;
            figures.resumed += run.err.contains(QStringLiteral("its job goes again"));
            if (run.killed)
                noteKill(figures);
            else
                done = run.exitCode == 0 || run.exitCode == kSendNotRepeated;
        }
        for (int rerun = 0; rerun < 5 && !done; ++rerun) {
            const ProgramRun run = runProgram(send + QStringList{name});
            ++figures.runs;
            figures.resumed += run.err.contains(QStringLiteral("its job goes again"));
            done = run.exitCode == 0 || run.exitCode == kSendNotRepeated;
            ASSERT_TRUE(run.exitCode == 0 || run.exitCode == kSendNotRepeated || rerun < 4) << run.err.toStdString();
        }
        ASSERT_TRUE(done) << name.toStdString();
        expected << everyRecipient(name);
    }
    figures.print("orbelle send");
    expectEachOnce(deliveredMessages(expected.size()), expected, "orbelle send");
    expectNoJobFilesLeft();
    expectWholeDatabases();
}

TEST_F(CrashHarness, KilledFollowUpRunsSendEachStepOnceAndAdvanceEachRecordOnce)
{
    writeRecipients(setting("ORBELLE_CRASH_RECIPIENTS", 2500) * 2 / 5);
    const auto messages = RetrieveSortedFUList(*campaign);
    ASSERT_EQ(messages.size(), 3u);
    const QStringList followups{QStringLiteral("followups")};
    Figures figures;
    QStringList expected;
    auto startTrial = [&](int trial) {
        // Every record new again, and the sequence's subjects named after the trial.
        RawValue(listFile, QStringLiteral("UPDATE [Address List] SET FollowUpStatus = NULL, NextMailingDate = NULL"));
        for (size_t i = 0; i < messages.size(); ++i) {
            messages[i]->MsgSubject = QStringLiteral("F%1 Step %2").arg(trial).arg(i + 1);
            ASSERT_TRUE(messages[i]->SaveToAccess());
            expected << everyRecipient(messages[i]->MsgSubject);
        }
    };
    auto advancedRecords = [&] {
        return RawValue(listFile, QStringLiteral("SELECT COUNT(*) FROM [Address List] WHERE FollowUpStatus = 3")).toInt();
    };

    // "Done." follows each message run's Logout, which starts the upload; the answer
    // and the records' advance come within the pause before the next message.
    const QString uploading = QStringLiteral("Done.");
    startTrial(0);
    qint64 upload = -1, full = 0;
    const ProgramRun first = runProgram(followups, {-1, uploading}, &upload, &full);
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    ASSERT_EQ(advancedRecords(), records);
    std::printf("[crash] one follow-up run of 3 messages to %d records, %d addresses, takes %lld ms\n", records, recipients, full);

    int advancedOnce = 0;
    for (int trial = 1; trial <= trials; ++trial) {
        startTrial(trial);
        ++figures.trials;
        const int kills = 1 + QRandomGenerator::global()->bounded(2);
        bool done = false;
        for (int k = 0; k < kills && !done; ++k) {
            const ProgramRun run = runProgram(followups, killMoment(full, uploading, 120));
            ++figures.runs;
            figures.resumed += run.err.contains(QStringLiteral("the job of a former run"));
            if (run.killed)
                noteKill(figures);
            else
                done = run.exitCode == 0;
        }
        for (int rerun = 0; rerun < 5 && !done; ++rerun) {
            const ProgramRun run = runProgram(followups);
            ++figures.runs;
            figures.resumed += run.err.contains(QStringLiteral("the job of a former run"));
            done = run.exitCode == 0;
            ASSERT_TRUE(done || rerun < 4) << run.err.toStdString();
        }
        ASSERT_TRUE(done);
        // Each record took the three steps, and no step more: a second advance of one
        // step would have skipped a message, which the counts below would miss.
        const int advanced = advancedRecords();
        EXPECT_EQ(advanced, records) << "trial " << trial;
        advancedOnce += advanced;
    }
    figures.print("orbelle followups");
    std::printf("[crash] orbelle followups: %d of %d records advanced through the whole sequence\n", advancedOnce,
                trials * records);
    expectEachOnce(deliveredMessages(expected.size()), expected, "orbelle followups");
    expectNoJobFilesLeft();
    expectWholeDatabases();
}

TEST_F(CrashHarness, TwoSendsAtOnceSendOnceAndAThirdRefuses)
{
    writeRecipients(1000);
    addMailing(QStringLiteral("Together"));
    const QStringList send{QStringLiteral("send"), campaign->ListName, QStringLiteral("Together")};
    QProcess a, b;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ORBELLE_HOME"), home.path());
    for (QProcess *p : {&a, &b}) {
        p->setProcessEnvironment(environment);
        p->start(QStringLiteral(ORBELLE_BINARY), send);
    }
    for (QProcess *p : {&a, &b})
        ASSERT_TRUE(p->waitForFinished(120000));
    QList<int> codes{a.exitCode(), b.exitCode()};
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(codes, (QList<int>{0, kSendNotRepeated})) << a.readAllStandardError().toStdString() << b.readAllStandardError().toStdString();

    const ProgramRun third = runProgram(send);
    EXPECT_EQ(third.exitCode, kSendNotRepeated);
    EXPECT_TRUE(third.err.contains(QStringLiteral("orbelle: the mailing \"Together\" of \"Garden News\" was submitted already")))
        << third.err.toStdString();
    EXPECT_TRUE(third.err.contains(QStringLiteral("Give --again to send it to the whole list once more."))) << third.err.toStdString();
    expectEachOnce(deliveredMessages(recipients), everyRecipient(QStringLiteral("Together")), "two sends at once");

    // Asked for explicitly, the whole list gets the mailing once more.
    const ProgramRun again = runProgram(send + QStringList{QStringLiteral("--again")});
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    const QHash<QString, int> twice = deliveredMessages(2 * recipients);
    qint64 total = 0;
    for (const QString &key : everyRecipient(QStringLiteral("Together"))) {
        EXPECT_EQ(twice.value(key), 2) << key.toStdString();
        total += twice.value(key);
    }
    EXPECT_EQ(total, 2 * recipients);
}

} // namespace
