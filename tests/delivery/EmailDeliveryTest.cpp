/*
 * Tests the mailing delivery path against a scripted service: first the transmit-format helpers
 * that name fields, escape them, compress the recipient file and name it, then the
 * frmEmailDelivery engine from start to end. The EngineTest fixture gives the engine service
 * clients whose socket records each command name, keeps the fields of the latest "Send" and
 * answers through the replaceable reply member. A test can therefore change one answer and leave
 * the rest to the default. Status lines are collected as they change, and the data folder is
 * checked afterwards for leftover Mailing files. Runs start with DeliverMailing, SendMessage or
 * SendModalSingleMessage and are awaited with waitForEnd unless the call blocks.
 */
#include "DeliveryTestSupport.h"
#include "RecipientList.h"
#include "ScopedHook.h"

#include "core/Windows1252.h"
#include "delivery/TransmitFormat.h"
#include "lists/SuppressionLists.h"

#include <QDir>

namespace {

TEST(TransmitFormat, TransmittedFieldsAndTheirHeader)
{
    // The address column named by the second argument is left out. The rest keep the order of the
    // first list: Name comes before FirstName even though the third argument lists FirstName
    // first.
    const QStringList sent = TransmittedFieldNames({QStringLiteral("Email"), QStringLiteral("Name"), QStringLiteral("FirstName")},
                                                   QStringLiteral("Email"), QStringLiteral("FirstName;Email;"));
    EXPECT_EQ(sent, (QStringList{QStringLiteral("Name"), QStringLiteral("FirstName")}));
    // The fields line always starts with [Email] and puts each name in brackets, each followed by
    // a line feed. The header line drops the brackets and ends every name with a semicolon.
    EXPECT_EQ(TransmitFieldsLine(sent), QStringLiteral("[Email]\n[Name]\n[FirstName]\n"));
    EXPECT_EQ(TransmitHeaderLine(TransmitFieldsLine(sent)), QStringLiteral("Email;Name;FirstName;"));

    // A name that holds the header's separator, a line feed or brackets keeps both lines whole.
    const QStringList odd = {QStringLiteral("Ort;PLZ"), QStringLiteral("a\nb"), QStringLiteral("[x]")};
    // A semicolon becomes &#59; and a line feed becomes &#10; in both lines. Inner brackets stay
    // as they are, so "[x]" is written as "[[x]]", and the header strips only the outer pair to
    // give "[x]" back.
    EXPECT_EQ(TransmitFieldsLine(odd), QStringLiteral("[Email]\n[Ort&#59;PLZ]\n[a&#10;b]\n[[x]]\n"));
    EXPECT_EQ(TransmitHeaderLine(TransmitFieldsLine(odd)), QStringLiteral("Email;Ort&#59;PLZ;a&#10;b;[x];"));
}

TEST(TransmitFormat, ArchiveWrittenAlongsideHoldsExactlyTheFile)
{
    // The plain file and the archive are fed the same bytes block by block, and content keeps the
    // expected total.
    TempHome home;
    const QString path = home.file(QStringLiteral("Mailing-Transmit.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray content;
    {
        TransmitArchiveWriter archive(path, path + QStringLiteral(".zip"));
        // More blocks than may wait at a time, so Append has to wait for the compressor.
        for (int block = 0; block < 40; ++block) {
            QByteArray bytes;
            for (int line = 0; line < 500; ++line)
                bytes += "r" + QByteArray::number(block * 500 + line) + "@example.org;Name;City\xe9;\r\n";
            file.write(bytes);
            archive.Append(bytes);
            content += bytes;
        }
        file.close();
        QString error;
        // The plain file is closed before Finish. On failure Finish fills the error text, which is
        // streamed into the assertion message.
        ASSERT_TRUE(archive.Finish(&error)) << error.toStdString();
    }
    QFile zipped(path + QStringLiteral(".zip"));
    ASSERT_TRUE(zipped.open(QIODevice::ReadOnly));
    // The zip is read back, turned to Base64 and unpacked, and must give exactly the appended
    // bytes.
    EXPECT_EQ(UnpackRecipientList(QString::fromLatin1(zipped.readAll().toBase64())), content);
    QByteArray base64;
    // Base64OfFile must agree with Qt's own toBase64 of the same file. seek(0) rewinds after the
    // readAll above.
    ASSERT_TRUE(Base64OfFile(zipped.fileName(), base64, nullptr));
    zipped.seek(0);
    EXPECT_EQ(base64, zipped.readAll().toBase64());

    // An archive given up, or one that cannot be made, leaves no file behind.
    const QString abandoned = home.file(QStringLiteral("abandoned.zip"));
    {
        // Abandon runs before the writer's destructor, and the zip must not exist afterwards.
        TransmitArchiveWriter archive(path, abandoned);
        archive.Append(content);
        archive.Abandon();
    }
    EXPECT_FALSE(QFile::exists(abandoned));
    // The zip path lies inside folders that do not exist, so Finish must return false and leave a
    // non-empty error text.
    TransmitArchiveWriter unwritable(path, home.file(QStringLiteral("no/such/folder/x.zip")));
    unwritable.Append(content);
    QString error;
    EXPECT_FALSE(unwritable.Finish(&error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(TransmitFormat, ScheduleTexts)
{
    // Each case pairs the delivery text shown to the user with the expected schedule field. The
    // date and time strings are passed through exactly as given.
    struct Case { const char *parameters; const char *schedule; };
    const Case cases[] = {
        {"Spread delivery over 3 days", "SPREAD_3_09:00_2004/25/07"},
        {"Scheduled for delivery", "SCHEDULE_09:00_2004/25/07"},
        {"Scheduled for immmediate delivery", ""},
        {"", ""},
    };
    // For example, "Spread delivery over 3 days" with time 09:00 gives SPREAD_3_09:00_2004/25/07.
    // Both immediate delivery and an empty text give an empty schedule.
    for (const Case &c : cases)
        EXPECT_EQ(ScheduleText(QString::fromLatin1(c.parameters), QStringLiteral("2004/25/07"), QStringLiteral("09:00")),
                  QString::fromLatin1(c.schedule)) << c.parameters;
}

TEST(TransmitFormat, FileNamesAreUniqueWithinOneSecond)
{
    const QDateTime when(QDate(2004, 7, 1), QTime(9, 35, 2));
    // The parts are not zero-padded: 1 July 2004 gives 200471, and 09:35:02 gives 9352.
    EXPECT_EQ(TransmitFileName(when), QStringLiteral("Mailing200471-9352-Transmit.txt"));
    TempHome home;
    QFile first, second;
    ASSERT_TRUE(CreateTransmitFile(home.path(), when, first));
    // A second file created in the same second gets "-2" before "-Transmit" instead of reusing the
    // first name.
    ASSERT_TRUE(CreateTransmitFile(home.path(), when, second));
    EXPECT_EQ(QFileInfo(first.fileName()).fileName(), QStringLiteral("Mailing200471-9352-Transmit.txt"));
    EXPECT_EQ(QFileInfo(second.fileName()).fileName(), QStringLiteral("Mailing200471-9352-2-Transmit.txt"));
}

// An engine whose service clients talk to a scripted service.
class EngineTest : public DeliveryFixture
{
protected:
    // Every interval is cut to a few milliseconds, or to zero, so status polling and countdowns
    // end quickly in tests.
    void SetUp() override
    {
        DeliveryFixture::SetUp();
        DeliveryIntervals fast;
        fast.firstStatusRequestMs = 5;
        fast.retryStatusRequestMs = 5;
        fast.queuedStatusRequestMs = 5;
        fast.countdownTickMs = 1;
        fast.modalStartMs = 0;
        fast.eventProcessingMs = 0;
        engine.SetIntervals(fast);
        // The engine calls this factory for each client it needs. Each client gets its own
        // scripted socket, but all of them write to the same commands and send members.
        engine.SetServiceClientFactory([this] {
            auto socket = std::make_unique<ScriptedServiceSocket>([this](const QStringList &fields) {
                commands.append(fields.value(0));
                // Only the latest Send is kept, so send always holds the fields of the final
                // upload.
                if (fields.value(0) == QStringLiteral("Send"))
                    send = fields;
                return reply(fields);
            });
            auto *client = new frmTidemark(std::move(socket), std::make_unique<FakeServerLookup>());
            client->SetServerToUse(QStringLiteral("svc.example:1023"));
            return client;
        });
        // finished counts FinishedSV signals; each run is expected to raise exactly one.
        QObject::connect(&engine, &frmEmailDelivery::FinishedSV, [this] { ++finished; });
        QObject::connect(&engine, &frmEmailDelivery::ViewChanged, [this] {
            // A status is added only when it differs from the last one, so repeated ViewChanged
            // signals with the same text collapse into one entry.
            if (statuses.isEmpty() || statuses.last() != engine.View().status)
                statuses.append(engine.View().status);
        });
    }

    // The service's default answers: statistics, then an accepted job.
    std::function<QByteArray(const QStringList &)> reply = [this](const QStringList &fields) {
        if (fields.value(0) == QStringLiteral("RetrieveInfo"))
            return ServiceAnswer(QStringLiteral("Here are the Account Stats"), [this](SVXMLResponse &r) {
                r.MaxMails = maxMails;
                r.EmailsSent = emailsSent;
                r.MaxSize = QStringLiteral("1000000");
            });
        return ServiceAnswer(QStringLiteral("Email delivery successful"), [](SVXMLResponse &r) {
            r.JobID = QStringLiteral("J1");
            r.Logfile = QStringLiteral("log-42");
        });
    };

    // Lists the transmit files and archives left in the temporary home. Tests expect none after a
    // run ends.
    QStringList filesInDataFolder() const
    {
        return QDir(home.path()).entryList({QStringLiteral("Mailing*")}, QDir::Files, QDir::Name);
    }

    frmEmailDelivery engine;
    QStringList commands, send, statuses;
    QString maxMails = QStringLiteral("1000"), emailsSent = QStringLiteral("0");
    int finished = 0;
};

TEST_F(EngineTest, MailingTransmitsEachCheckedRecipientOnceAndIsSubmittedOnlyWhenAccepted)
{
    // The second ann row repeats an address, the third row has no address, bob has a "mailto:"
    // prefix, and the City values need escaping.
    writeList({{"ann@example.org", "Ann", "Caf\u00e9"},
               {"ann@example.org", "Annie", "Duplicate"},
               {nullptr, "Nobody", "Nowhere"},
               {"mailto:bob@example.org", "Bob", "a;b\nc"},
               {"zoe@example.org", "Zo\u00eb", "x&not"}});
    mailing->ChooseSpreadDelivery(QDateTime(QDate(2004, 7, 25), QTime(9, 0)), 3);
    engine.DeliverMailing(mailing, campaign, false);
    ASSERT_TRUE(waitForEnd(engine));

    // A mailing makes exactly two requests, statistics then upload, with no status polling.
    EXPECT_EQ(commands, (QStringList{QStringLiteral("RetrieveInfo"), QStringLiteral("Send")}));
    // Field 12 carries the packed recipient list. Accented letters become named entities, "&"
    // becomes &#38;, ";" becomes :semicolon and a line feed becomes :crlf. The prefix is removed
    // from bob's address, and only the first ann row is sent.
    EXPECT_EQ(UnpackRecipientList(send.value(12)).toStdString(), std::string("Email;FirstName;City;\r\n"
                                                              "ann@example.org;Ann;Caf&eacute;;\r\n"
                                                              "bob@example.org;Bob;a:semicolonb:crlfc;\r\n"
                                                              "zoe@example.org;Zo&euml;;x&#38;not;\r\n"));
    EXPECT_EQ(send.value(4), QStringLiteral("[Email]\n[FirstName]\n[City]"));   // trimmed on the wire
    // 3 recipients: five rows, less the repeated address and the row without one.
    EXPECT_EQ(send.value(11), QStringLiteral("3"));
    EXPECT_EQ(send.value(8), QStringLiteral("Spring"));
    // The spread chosen for 25 July 2004 at 09:00 over 3 days comes out in the same form
    // ScheduleText produces.
    EXPECT_EQ(send.value(9), QStringLiteral("SPREAD_3_09:00_2004/25/07"));
    EXPECT_TRUE(send.value(13).endsWith(QStringLiteral(" (CompNoEnc)")));
    EXPECT_TRUE(send.value(6).contains(QStringLiteral("Hello [FirstName]")));
    EXPECT_EQ(engine.RecipientCount(), 3);

    // The status moves to submitted, and the log reference and job label are filled in, only from
    // the accepted answer's Logfile and JobID.
    EXPECT_EQ(mailing->Status, kStatusSubmitted);
    EXPECT_EQ(mailing->TMKLogfile, QStringLiteral("log-42"));
    EXPECT_EQ(engine.View().jobLabel, QStringLiteral("Job ID: J1"));
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(filesInDataFolder().isEmpty()) << filesInDataFolder().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(statuses.contains(QStringLiteral("Checking Skyvern Configuration...")));
    // A run that succeeds shows no prompt at all.
    EXPECT_TRUE(prompts.texts().isEmpty()) << prompts.texts().join(QLatin1Char('\n')).toStdString();
}

TEST_F(EngineTest, AJobLargerThanAWriteBlockArrivesWholeWithoutItsListedAddresses)
{
    // Enough recipients for more than one block of the transmit file, with values that
    // are written as they are and values that need escaping spread over the whole list.
    constexpr int kRows = 12000;
    std::vector<QByteArray> texts;
    // rows keeps raw pointers into texts. Reserving all 3 × kRows entries up front means no
    // push_back reallocates, so those pointers stay valid.
    texts.reserve(3 * kRows);
    std::vector<TestRecipient> rows;
    // The suppression list is written as one line: a quote, then ";" before each address, then a
    // closing quote and CRLF.
    QByteArray negative = "\"";
    std::string expected = "Email;FirstName;City;\r\n";
    for (int i = 0; i < kRows; ++i) {
        texts.push_back(QStringLiteral("r%1@example.org").arg(i, 5, 10, QLatin1Char('0')).toLatin1());
        texts.push_back(i % 7 == 0 ? QByteArray("Ren\xc3\xa9" "e;") : "N" + QByteArray::number(i));
        texts.push_back(i % 5 == 0 ? QByteArray("St. Gallen\nOst") : QByteArray("Bern"));
        rows.push_back({texts[texts.size() - 3].constData(), texts[texts.size() - 2].constData(), texts.back().constData()});
        if (i % 3 == 0) {
            negative += ';' + texts[texts.size() - 3];
            continue;
        }
        expected += texts[texts.size() - 3].toStdString() + ';'
            + (i % 7 == 0 ? std::string("Ren&eacute;e:semicolon") : "N" + std::to_string(i)) + ';'
            + (i % 5 == 0 ? "St. Gallen:crlfOst" : "Bern") + ";\r\n";
    }
    writeList(rows);
    QFile list(SuppressionListPath(campaign->ListName, SuppressionKind::Negative));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write(negative + "\"\r\n");
    list.close();
    // The limit is raised so that 12000 rows stay within the account's allowance.
    maxMails = QStringLiteral("100000");

    engine.DeliverMailing(mailing, campaign, false);
    ASSERT_TRUE(waitForEnd(engine));
    const QByteArray transmitted = UnpackRecipientList(send.value(12));
    // Guards that the generated list is really as large as this case needs.
    ASSERT_GT(transmitted.size(), 256 * 1024);
    // A plain boolean check, so a mismatch prints one short line instead of both very large
    // strings.
    EXPECT_TRUE(transmitted.toStdString() == expected) << "the transmit file differs";
    EXPECT_EQ(send.value(11), QString::number(kRows - (kRows + 2) / 3));
    EXPECT_EQ(mailing->Status, kStatusSubmitted);
}

// Empty values, stored nulls among them, go out as their column's default, the address
// included; the message is built from the first recipient that is sent to, not the
// first row.
TEST_F(EngineTest, EmptyValuesOfAMailingGoOutAsTheirColumnsDefaults)
{
    campaign->DatabaseTableList = {QStringLiteral("EmailAddress"), QStringLiteral("FirstName"), QStringLiteral("City")};
    campaign->DefaultValues = QStringLiteral("fallback@example.org") + kDefaultValueEnd + QStringLiteral("Friend")
        + kDefaultValueEnd + QStringLiteral("Leeds") + kDefaultValueEnd;
    campaign->FollowUpAddress = QStringLiteral("emailaddress");   // found whatever its case
    writeList({{"", "Zed", ""},
               {"abuse@example.org", "Held", "Back"},
               {"ann@example.org", nullptr, "Paris"},
               {"bob@example.org", "", nullptr},
               {"cy@example.org", "Cy;", "Rome"}});
    engine.DeliverMailing(mailing, campaign, false);
    ASSERT_TRUE(waitForEnd(engine));

    EXPECT_EQ(UnpackRecipientList(send.value(12)).toStdString(), std::string("Email;FirstName;City;\r\n"
                                                                             "fallback@example.org;Zed;Leeds;\r\n"
                                                                             "ann@example.org;Friend;Paris;\r\n"
                                                                             "bob@example.org;Friend;Leeds;\r\n"
                                                                             "cy@example.org;Cy:semicolon;Rome;\r\n"));
    // 4 recipients: the five rows less the held-back one.
    EXPECT_EQ(send.value(11), QStringLiteral("4"));
    EXPECT_EQ(mailing->Status, kStatusSubmitted);
}

TEST_F(EngineTest, RefusedJobStaysReadyToSubmitAndLeavesNoFiles)
{
    writeList({{"ann@example.org", "Ann", "Paris"}});
    // Only the Send answer changes; the statistics still come from the default reply captured as
    // base.
    reply = [base = reply](const QStringList &fields) {
        if (fields.value(0) == QStringLiteral("Send"))
            return ServiceAnswer(QStringLiteral("Email delivery failed"),
                                 [](SVXMLResponse &r) { r.MessageToUser = QStringLiteral("Quota exceeded."); });
        return base(fields);
    };
    engine.DeliverMailing(mailing, campaign, false);
    ASSERT_TRUE(waitForEnd(engine));

    // The prompt is the service's MessageToUser followed by the retry question. The run still
    // finishes once, with the mailing left ready to submit.
    EXPECT_EQ(prompts.texts(), QStringList{QStringLiteral("Quota exceeded. Retry transmission?")});
    EXPECT_EQ(mailing->Status, kStatusReadyToSubmit);
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(engine.JobRefused());
    // The recipients' addresses and values are not left lying about.
    EXPECT_TRUE(filesInDataFolder().isEmpty()) << filesInDataFolder().join(QLatin1Char(' ')).toStdString();

    // Reloading the lists from storage proves the status was saved and not only changed in memory.
    CampaignCollection reloaded;
    LoadListsFromAccess(reloaded, ConfigurationSetting());
    EXPECT_EQ(reloaded.item(0)->mMailings.item(0)->Status, kStatusReadyToSubmit);
}

TEST_F(EngineTest, AccountLimitsAndEmptyListsCancelBeforeAnythingIsSent)
{
    struct Case {
        const char *maxMails, *sent;
        int rows;
        // A non-empty message means the run must cancel after showing a prompt that starts with
        // that text.
        const char *message;   // start of the text shown, or empty when the job goes out
    };
    // With 1000 allowed and 900 sent, 599 rows still go out but 600 rows cancel. An empty list
    // cancels with its own message.
    const Case cases[] = {
        {"1000", "900", 599, ""},
        {"1000", "900", 600, "Your mailing contains more records than twice the number of emails"},
        {"1000", "0", 0, "The selected mailing list is empty. Please enter a number of recipients to your Address List."},
    };
    for (const Case &c : cases) {
        // The list file is removed so each case writes its rows from scratch.
        QFile::remove(listFile);
        std::vector<TestRecipient> rows;
        std::vector<QByteArray> addresses;
        // All addresses are built before any row points into them, so the vector no longer grows
        // while rows hold pointers into it.
        for (int i = 0; i < c.rows; ++i)
            addresses.push_back(QStringLiteral("r%1@example.org").arg(i).toLatin1());
        for (const QByteArray &a : addresses)
            rows.push_back({a.constData(), "R", "X"});
        writeList(rows);
        // Each case uses a fresh engine whose clients only answer; they do not record commands.
        frmEmailDelivery run;
        run.SetServiceClientFactory([this] {
            auto *client = new frmTidemark(std::make_unique<ScriptedServiceSocket>([this](const QStringList &f) { return reply(f); }),
                                           std::make_unique<FakeServerLookup>());
            client->SetServerToUse(QStringLiteral("svc.example:1023"));
            return client;
        });
        maxMails = QString::fromLatin1(c.maxMails);
        emailsSent = QString::fromLatin1(c.sent);
        // Prompts are counted before the run, so each case checks only the prompt it added.
        const qsizetype shown = prompts.texts().size();
        run.DeliverMailing(mailing, campaign, false);
        ASSERT_TRUE(waitForEnd(run)) << c.rows;
        if (*c.message) {
            ASSERT_EQ(prompts.texts().size(), shown + 1) << c.rows;
            EXPECT_TRUE(prompts.texts().last().startsWith(QString::fromLatin1(c.message))) << prompts.texts().last().toStdString();
            EXPECT_EQ(mailing->Status, kStatusCanceled) << c.rows;
        } else {
            EXPECT_EQ(prompts.texts().size(), shown) << c.rows;
            EXPECT_EQ(mailing->Status, kStatusSubmitted) << c.rows;
            EXPECT_EQ(run.RecipientCount(), c.rows);
        }
    }
}

TEST_F(EngineTest, PauseKeepsTheRecipientsAndCancelSendsNothing)
{
    std::vector<QByteArray> addresses;
    // Addresses are zero-padded to two digits. As above, they are all built before rows point into
    // them.
    for (int i = 0; i < 30; ++i)
        addresses.push_back(QStringLiteral("r%1@example.org").arg(i, 2, 10, QLatin1Char('0')).toLatin1());
    std::vector<TestRecipient> rows;
    for (const QByteArray &a : addresses)
        rows.push_back({a.constData(), "R", "X"});
    writeList(rows);

    // The first progress display comes at the eleventh record.
    bool paused = false;
    // At the first progress status the run is paused once, and a single-shot timer resumes it 20
    // ms later. All 30 recipients must still be sent.
    QObject::connect(&engine, &frmEmailDelivery::ViewChanged, [&] {
        if (!paused && engine.View().status.startsWith(QStringLiteral("Processing message"))) {
            paused = true;
            engine.PressPause();
            QTimer::singleShot(20, &engine, [this] { engine.PressContinue(); });
        }
    });
    engine.DeliverMailing(mailing, campaign, false);
    ASSERT_TRUE(waitForEnd(engine));
    EXPECT_EQ(send.value(11), QStringLiteral("30"));
    EXPECT_EQ(mailing->Status, kStatusSubmitted);

    frmEmailDelivery canceled;
    // This engine keeps slow intervals instead of the fixture's fast ones.
    canceled.SetIntervals(DeliveryIntervals{10000, 60000, 5000, 1000, 0, 0});
    canceled.SetServiceClientFactory([this] {
        auto *client = new frmTidemark(std::make_unique<ScriptedServiceSocket>([this](const QStringList &f) {
                                           commands.append(f.value(0));
                                           return reply(f);
                                       }),
                                       std::make_unique<FakeServerLookup>());
        client->SetServerToUse(QStringLiteral("svc.example:1023"));
        return client;
    });
    commands.clear();
    // The queued Yes answers the confirmation question raised by PressCancel.
    prompts.queueAnswer(PromptAnswer::Yes);
    bool cancelRaised = false;
    QObject::connect(&canceled, &frmEmailDelivery::Cancel, [&] { cancelRaised = true; });
    QObject::connect(&canceled, &frmEmailDelivery::ViewChanged, [&] {
        // Cancel is pressed at the first progress status. cancelRaised stops further presses once
        // the Cancel signal has come.
        if (!cancelRaised && canceled.View().status.startsWith(QStringLiteral("Processing message")))
            canceled.PressCancel();
    });
    canceled.DeliverMailing(mailing, campaign, false);
    ASSERT_TRUE(waitForEnd(canceled));
    EXPECT_EQ(prompts.texts().last(), QStringLiteral("Do you really want to cancel the mailing?"));
    EXPECT_TRUE(cancelRaised);
    // Only the statistics request was made, so nothing was uploaded. RecipientCount shows the 11
    // records read before the first progress display.
    EXPECT_EQ(commands, QStringList{QStringLiteral("RetrieveInfo")});
    EXPECT_EQ(canceled.RecipientCount(), 11);
    EXPECT_EQ(mailing->Status, kStatusCanceled);
    EXPECT_EQ(canceled.View().status, QStringLiteral("Mailing canceled..."));
    EXPECT_TRUE(filesInDataFolder().isEmpty());
}

TEST_F(EngineTest, RefusedLoginCancelsUnattendedAndRetriesWithTheEditedAccount)
{
    writeList({{"ann@example.org", "Ann", "Paris"}});
    reply = [base = reply](const QStringList &fields) {
        // Any request whose field 2 is not "good" gets a failed login; the rest go to the default
        // reply.
        if (fields.value(2) != QStringLiteral("good"))
            return ServiceAnswer(QStringLiteral("Login failed"));
        return base(fields);
    };
    // With HasConfiguredEmail at 0, the refused login cancels the run and shows only the message.
    SaveSetting(kProductName, QStringLiteral("Main"), QStringLiteral("HasConfiguredEmail"), QStringLiteral("0"));
    engine.DeliverMailing(mailing, campaign, false);
    ASSERT_TRUE(waitForEnd(engine));
    EXPECT_EQ(mailing->Status, kStatusCanceled);
    EXPECT_EQ(prompts.texts(), QStringList{QStringLiteral("Login failed to demo. Please check your username and password")});

    SaveSetting(kProductName, QStringLiteral("Main"), QStringLiteral("HasConfiguredEmail"), QStringLiteral("1"));
    int edits = 0;
    // With the setting at 1, the account editor hook is called and sets the password to "good". It
    // returns true, so the run retries with the edited account.
    ScopedHook editor(SetDeliveryAccountEditor, [&](KSTEmailAccount &a) {
        ++edits;
        a.Password = QStringLiteral("good");
        return true;
    });
    frmEmailDelivery again;
    again.SetServiceClientFactory([this] {
        auto *client = new frmTidemark(std::make_unique<ScriptedServiceSocket>([this](const QStringList &f) { return reply(f); }),
                                       std::make_unique<FakeServerLookup>());
        client->SetServerToUse(QStringLiteral("svc.example:1023"));
        return client;
    });
    account->Password = QStringLiteral("bad");
    again.DeliverMailing(mailing, campaign, false);
    ASSERT_TRUE(waitForEnd(again));
    // The editor is called exactly once, and the retry succeeds.
    EXPECT_EQ(edits, 1);
    EXPECT_EQ(mailing->Status, kStatusSubmitted);
}

TEST_F(EngineTest, TestMessageStatusIsPolledUntilTheCodeIsFinal)
{
    struct Case {
        QStringList codes;
        const char *status;   // the final status line
        int requests;
    };
    // The code comes in the MaxMails field of each answer. Empty, 421 and 450 keep the polling
    // going until 250, so 4 requests are made. 550 and 500 end it after one request, and 500 shows
    // only the service's message.
    const Case cases[] = {
        {{QString(), QStringLiteral("421"), QStringLiteral("450"), QStringLiteral("250")}, "Status: Your test email has been sent to", 4},
        {{QStringLiteral("550")}, "Status: Mailbox unavailable", 1},
        {{QStringLiteral("500")}, "Mailbox unavailable", 1},
    };
    for (const Case &c : cases) {
        int requests = 0;
        QStringList seen;
        // reply captures c and requests by reference. This holds because each run ends within its
        // own loop iteration.
        reply = [&](const QStringList &fields) {
            if (fields.value(0) == QStringLiteral("TestMessageStatus")) {
                // value() returns an empty string past the end of the list, and requests counts
                // every poll.
                const QString code = c.codes.value(requests++);
                return ServiceAnswer(QStringLiteral("TestMessageStatusResult"), [&](SVXMLResponse &r) {
                    r.MaxMails = code;
                    r.MessageToUser = QStringLiteral("Mailbox unavailable");
                    r.UserEmail = QStringLiteral("tester@example.org");
                    r.JobID = QStringLiteral("T1");
                });
            }
            return ServiceAnswer(QStringLiteral("Email delivery successful"), [](SVXMLResponse &r) { r.JobID = QStringLiteral("T1"); });
        };
        frmEmailDelivery run;
        // The intervals are given in positional order here.
        run.SetIntervals(DeliveryIntervals{5, 5, 5, 1, 0, 0});
        run.SetServiceClientFactory([this] {
            auto *client = new frmTidemark(std::make_unique<ScriptedServiceSocket>([this](const QStringList &f) { return reply(f); }),
                                           std::make_unique<FakeServerLookup>());
            client->SetServerToUse(QStringLiteral("svc.example:1023"));
            return client;
        });
        QObject::connect(&run, &frmEmailDelivery::ViewChanged, [&] {
            if (seen.isEmpty() || seen.last() != run.View().status)
                seen.append(run.View().status);
        });
        run.SetMailingList(campaign);
        auto message = std::make_shared<FollowUpMail>();
        message->MsgSubject = QStringLiteral("Test for [FirstName]");
        message->MsgPlainText = QStringLiteral("Hi [FirstName]");
        message->EmailAccount = account->ID;
        auto record = std::make_shared<KSTRecord>();
        record->Add(std::make_shared<KSTField>(QStringLiteral("EmailAddress"), 10, QStringLiteral("tester@example.org")));
        record->Add(std::make_shared<KSTField>(QStringLiteral("FirstName"), 10, QStringLiteral("Tess")));
        run.SendModalSingleMessage(message, record);   // returns once the status is final

        EXPECT_EQ(run.TestJobId(), QStringLiteral("T1"));
        EXPECT_EQ(requests, c.requests);
        EXPECT_EQ(run.View().status, QString::fromLatin1(c.status)) << seen.join(QLatin1Char('|')).toStdString();
        // Once the status is final, the cancel button reads "&Close" and the window stays open
        // until it is pressed.
        EXPECT_EQ(run.View().cancelCaption, QStringLiteral("&Close"));
        EXPECT_FALSE(run.IsClosed());
        if (c.requests == 4) {
            EXPECT_TRUE(seen.contains(QStringLiteral("Status: The test message has been queued for delivery to")));
            EXPECT_TRUE(seen.contains(QStringLiteral("Status: Retrying the delivery of your message to")));
            EXPECT_EQ(run.View().recipient, QStringLiteral("tester@example.org"));
        }
        run.PressCancel();   // "&Close"
        EXPECT_TRUE(run.IsClosed());
    }
}

TEST_F(EngineTest, FollowUpJobsCollectRecipientsInMemoryAndAnEmptyJobSendsNothing)
{
    auto message = std::make_shared<FollowUpMail>();
    message->MsgSubject = QStringLiteral("Step [FirstName]");
    message->MsgPlainText = QStringLiteral("Hi");
    message->EmailAccount = account->ID;
    engine.SetMailingList(campaign);
    engine.SetMessage(message);
    // Builds a two-field record. An empty address string stands for a recipient without an
    // address.
    auto record = [](const char *address, const char *first) {
        auto r = std::make_shared<KSTRecord>();
        r->Add(std::make_shared<KSTField>(QStringLiteral("EmailAddress"), 10, QString::fromUtf8(address)));
        r->Add(std::make_shared<KSTField>(QStringLiteral("FirstName"), 10, QString::fromUtf8(first)));
        return r;
    };
    EXPECT_TRUE(engine.SendMessage(record("a@example.org", "A;1"), QString()));
    // SendMessage returns true for a record without an address too, but that record adds nothing
    // to the buffer.
    EXPECT_TRUE(engine.SendMessage(record("", "nobody"), QString()));
    EXPECT_TRUE(engine.SendMessage(record("b@example.org", "B\r\n2"), QString()));
    EXPECT_TRUE(engine.SendMessage(record("c@example.org", "Zo\u00eb&not"), QString()));
    // The buffer holds "address;value;" pairs with no line breaks. Values are escaped as in
    // mailings, and "\r\n" becomes a single :crlf.
    const QString lines = QStringLiteral("a@example.org;A:semicolon1;b@example.org;B:crlf2;c@example.org;Zo&euml;&#38;not;");
    EXPECT_EQ(engine.RecipientBuffer(), lines);
    engine.Logout();
    ASSERT_TRUE(waitForEnd(engine));
    // On Logout the buffer goes out unchanged as field 12, without being packed.
    EXPECT_EQ(send.value(12), lines);
    EXPECT_EQ(finished, 1);

    frmEmailDelivery empty;
    int emptyFinished = 0;
    QObject::connect(&empty, &frmEmailDelivery::FinishedSV, [&] { ++emptyFinished; });
    empty.SetMailingList(campaign);
    empty.SetMessage(message);
    // This job holds no recipient, so Logout ends the run right away: FinishedSV is raised and the
    // window closes without waiting.
    EXPECT_TRUE(empty.SendMessage(record("", "x"), QString()));
    empty.Logout();
    EXPECT_EQ(emptyFinished, 1);
    EXPECT_TRUE(empty.IsClosed());
}

} // namespace
