/*
 * Tests the job journal that records an upload before it is sent, so a job whose answer was lost
 * can be sent again under the same name. The JobNaming fixture writes each stage the engine
 * reports through the journal. Its socket fixes the statistics answer, records every other
 * request, snapshots the journal at that moment and answers with sendAnswer. The last test checks
 * the journal on its own: a full round trip, a cut record, and discard.
 */
#include "DeliveryTestSupport.h"
#include "RecipientList.h"

#include "delivery/JobJournal.h"
#include "delivery/TransmitFormat.h"

#include <QDir>

namespace {

// Read and write bits for group and others; the journal file must carry none of them.
constexpr QFileDevice::Permissions kOthersMaySee = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther
                                                  | QFileDevice::WriteOther;

// The engine against a scripted service that answers a "Send" as told, noting every
// request's fields and what the journal held when the upload arrived.
class JobNaming : public DeliveryFixture
{
protected:
    void SetUp() override
    {
        DeliveryFixture::SetUp();
        writeList({{"ann@example.org", "Ann", "Paris"}, {"bob@example.org", "Bob", "Rome"}});
    }

    void attach(frmEmailDelivery &engine)
    {
        engine.SetServiceClientFactory([this] {
            auto socket = std::make_unique<ScriptedServiceSocket>([this](const QStringList &fields) {
                // Only the statistics request is answered here. Every other request counts as the
                // upload.
                if (fields.value(0) == QStringLiteral("RetrieveInfo"))
                    return ServiceAnswer(QStringLiteral("Here are the Account Stats"), [](SVXMLResponse &r) {
                        r.MaxMails = QStringLiteral("1000");
                        r.MaxSize = QStringLiteral("1000000");
                    });
                sends.append(fields);
                // Reading the journal inside the socket callback captures what was on disk at the
                // moment the upload went out.
                journalAtUpload = journal.read();
                return sendAnswer;
            });
            auto *client = new frmTidemark(std::move(socket), std::make_unique<FakeServerLookup>());
            client->SetServerToUse(QStringLiteral("svc.example:1023"));
            return client;
        });
        // Each stage is noted and written through the journal. The write's result is returned, so
        // a failed write reaches the engine.
        engine.SetJobRecorder([this](const PendingJob &job) {
            stages.append(job.stage);
            return journal.write(job);
        });
    }

    QStringList jobFiles() const
    {
        return QDir(home.path()).entryList({QStringLiteral("Mailing*")}, QDir::Files, QDir::Name);
    }

    static QByteArray accepted()
    {
        return ServiceAnswer(QStringLiteral("Email delivery successful"), [](SVXMLResponse &r) {
            r.JobID = QStringLiteral("41");
            r.Logfile = QStringLiteral("SV41");
        });
    }

    JobJournal journal{QStringLiteral("send.job")};
    QByteArray sendAnswer = accepted();
    QList<QStringList> sends;
    QList<PendingJob::Stage> stages;
    std::optional<PendingJob> journalAtUpload;
};

TEST_F(JobNaming, AJobIsNamedAndRecordedPrivatelyBeforeItsUpload)
{
    frmEmailDelivery engine;
    attach(engine);
    engine.DeliverMailing(mailing, campaign, false);
    ASSERT_TRUE(waitForEnd(engine));

    // Two records are made, Collecting and then Uploading, and the latter is already on disk when
    // the upload arrives.
    EXPECT_EQ(stages, (QList<PendingJob::Stage>{PendingJob::Stage::Collecting, PendingJob::Stage::Uploading}));
    ASSERT_EQ(sends.size(), 1);
    ASSERT_TRUE(journalAtUpload);
    EXPECT_EQ(journalAtUpload->stage, PendingJob::Stage::Uploading);
    EXPECT_TRUE(journalAtUpload->jobName.startsWith(QStringLiteral("OB")));
    // The name travels as the job ID, beside the mailing's own log reference.
    EXPECT_EQ(sends[0].value(10), journalAtUpload->jobName);
    EXPECT_EQ(journalAtUpload->command.RecipientCount, QStringLiteral("2"));
    // The stored command has no password, and the raw file must not contain "s3cret" anywhere.
    EXPECT_TRUE(journalAtUpload->command.Password.isEmpty());
    QFile recorded(journal.path());
    ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
    EXPECT_FALSE(recorded.readAll().contains("s3cret"));
    EXPECT_EQ(recorded.permissions() & kOthersMaySee, QFileDevice::Permissions());

    EXPECT_TRUE(engine.JobAccepted());
    EXPECT_EQ(mailing->Status, kStatusSubmitted);
    // After acceptance, neither the transmit file nor its archive is left.
    EXPECT_TRUE(jobFiles().isEmpty()) << jobFiles().join(QLatin1Char(' ')).toStdString();
}

// A job whose answer was lost goes again under its name: with its recipients while its
// files are there, else as a question by name alone. The answer settles it either way.
TEST_F(JobNaming, AJobSentAgainKeepsItsName)
{
    struct Case {
        const char *what;
        bool keepFiles;
        bool accept;
        bool expectAccepted, expectRefused;
    };
    const Case cases[] = {
        {"files kept, job taken", true, true, true, false},
        {"files gone, job known", false, true, true, false},
        {"files gone, job unknown", false, false, false, true},
    };
    for (const Case &c : cases) {
        sends.clear();
        stages.clear();
        // The status is reset so each case starts from an immediate delivery.
        mailing->Status = kImmediateDelivery;
        // The first upload's answer is lost: the files stay for the rerun.
        sendAnswer = "<SVRSP>not an answer<FinishedXML>";
        {
            frmEmailDelivery first;
            attach(first);
            first.DeliverMailing(mailing, campaign, false);
            ASSERT_TRUE(waitForEnd(first)) << c.what;
            EXPECT_FALSE(first.JobAccepted() || first.JobRefused()) << c.what;
        }
        EXPECT_EQ(mailing->Status, kStatusReadyToSubmit) << c.what;
        const std::optional<PendingJob> pending = journal.read();
        ASSERT_TRUE(pending) << c.what;
        ASSERT_EQ(jobFiles().size(), 2) << c.what;
        if (!c.keepFiles)
            RemoveJobFiles(pending->transmitPath);

        sendAnswer = c.accept ? accepted()
                              : ServiceAnswer(QStringLiteral("Email delivery failed"),
                                              [](SVXMLResponse &r) { r.MessageToUser = QStringLiteral("The job holds no recipient."); });
        frmEmailDelivery again;
        attach(again);
        again.SetMailingList(campaign);
        again.SetMailing(mailing);
        // The list and the mailing are set before ResubmitJob, which is given the journal record.
        again.ResubmitJob(*pending);
        ASSERT_TRUE(waitForEnd(again)) << c.what;

        ASSERT_EQ(sends.size(), 2) << c.what;
        // The rerun reuses the job name in field 10. Field 12 repeats the packed list only while
        // the files exist and is empty otherwise.
        EXPECT_EQ(sends[1].value(10), sends[0].value(10)) << c.what;
        EXPECT_EQ(sends[1].value(12), c.keepFiles ? sends[0].value(12) : QString()) << c.what;
        EXPECT_EQ(UnpackRecipientList(sends[0].value(12)).count("@example.org"), 2) << c.what;
        EXPECT_EQ(again.JobAccepted(), c.expectAccepted) << c.what;
        EXPECT_EQ(again.JobRefused(), c.expectRefused) << c.what;
        EXPECT_EQ(mailing->Status, c.expectAccepted ? kStatusSubmitted : kStatusReadyToSubmit) << c.what;
        EXPECT_TRUE(jobFiles().isEmpty()) << c.what << ": " << jobFiles().join(QLatin1Char(' ')).toStdString();
        // The journal is removed so the next case starts without a pending job.
        journal.remove();
    }
}

TEST(JobJournal, AJournalIsReadWholeOrNotAtAll)
{
    TempHome home;
    JobJournal journal(QStringLiteral("x.job"));
    // A journal that was never written reads as no job.
    EXPECT_FALSE(journal.read());
    PendingJob job;
    job.stage = PendingJob::Stage::Uploading;
    job.jobName = QStringLiteral("OB1");
    job.transmitPath = home.file(QStringLiteral("Mailing1-1-Transmit.txt"));
    job.command.Message = QStringLiteral("line one\r\nline two \u00e9");
    job.command.RecipientCount = QStringLiteral("3");
    // The length is given explicitly because the literal holds a NUL byte. Together with the tab,
    // line feed and CRLF in the message, it checks that the stored values come back byte for byte.
    job.ownerData = QByteArray("run\t1\n\0binary", 14);
    ASSERT_TRUE(journal.write(job));
    const auto back = journal.read();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->jobName, job.jobName);
    EXPECT_EQ(back->transmitPath, job.transmitPath);
    EXPECT_EQ(back->command.Message, job.command.Message);
    EXPECT_EQ(back->command.RecipientCount, QStringLiteral("3"));
    EXPECT_EQ(back->ownerData, job.ownerData);

    // A record cut inside its first line is none; discard removes it and the job's files.
    QFile file(journal.path());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QByteArray whole = file.readAll();
    // The file is cut to half the length of its first line, so even the first line is incomplete.
    file.resize(whole.indexOf('\n') / 2);
    file.close();
    EXPECT_FALSE(journal.read());
    ASSERT_TRUE(journal.write(job));
    QFile transmit(job.transmitPath);
    ASSERT_TRUE(transmit.open(QIODevice::WriteOnly));
    transmit.close();
    // discard deletes both the journal and the transmit file it names.
    journal.discard();
    EXPECT_FALSE(QFile::exists(journal.path()));
    EXPECT_FALSE(QFile::exists(job.transmitPath));
}

} // namespace
