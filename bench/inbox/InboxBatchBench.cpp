// A mailbox's worth of list maintenance: relevant messages (a third subscriptions of new
// addresses, a third removal requests, a third delivery reports of hard bounces) classified
// and processed in the inbox check's batches of 51 into a large list, beside a floor
// measured in the same run: the sqlite3 shell applying the same row changes (inserts,
// deletes by address, the bounced addresses into a log table) from a prepared script to a
// copy of the same list. Prints both times and their ratio.
//
//     bench_inbox [rows] [messages]      (default 1000000 and 10000; needs sqlite3 on PATH)

#include "config/EmailAccounts.h"
#include "config/FollowUpList.h"
#include "config/KSTEmailAccount.h"
#include "core/Settings.h"
#include "inbox/ClassifyingInboxHandler.h"
#include "inbox/InboxHandler.h"

#include "BenchClock.h"
#include "BenchLists.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

using namespace bench;

// The table name contains a space, so the sqlite3 script below has to quote it as "Address List".
const QString kTable = QStringLiteral("Address List");
// The size of the batches handed to ProcessMessages. If all 10,000 default messages were relevant,
// that would make 196 full batches (9,996 messages) and a final batch of 4, which is flushed after
// the loop.
constexpr qsizetype kBatch = 51;

QString existing(qint64 n)
{
    return QStringLiteral("user%1@example%2.com").arg(n).arg(n % 97);
}

// Declares six columns, but the row generator supplies only EmailAddress and FirstName. FirstName
// repeats every 1,000 rows, so n = 1234 gets Name234.
bool makeList(const QString &path, qint64 rows)
{
    TableDef def{kTable, {}, {}};
    def.fields << MakeAutoIncrementField(QStringLiteral("ID")) << MakeField(QStringLiteral("EmailAddress"), FieldType::Text, 80)
               << MakeField(QStringLiteral("FirstName"), FieldType::Text, 40) << MakeField(QStringLiteral("FileAs"), FieldType::Text, 80)
               << MakeField(QStringLiteral("FollowUpStatus"), FieldType::Long)
               << MakeField(QStringLiteral("NextMailingDate"), FieldType::Date);
    return MakeList(path, def, {QStringLiteral("EmailAddress"), QStringLiteral("FirstName")}, rows, [](qint64 n) -> QVariantList {
        return {existing(n), QStringLiteral("Name%1").arg(n % 1000)};
    });
}

QString sqlText(const QString &text)
{
    // Turns text into an SQL string literal by doubling any single quote, so O'Neil becomes
    // 'O''Neil'. The copy keeps replace() from changing the caller's string.
    return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    // The variable is set before QCoreApplication is built. It points into a temporary directory
    // that is removed when main returns.
    qputenv("ORBELLE_HOME", home.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    const qint64 rows = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1000000;
    const qint64 count = argc > 2 ? QByteArray(argv[2]).toLongLong() : 10000;

    const QString listPath = home.filePath(QStringLiteral("News.mdb"));
    const QString floorPath = home.filePath(QStringLiteral("Floor.mdb"));
    std::fprintf(stderr, "Making a list of %lld rows...\n", rows);
    // The floor's copy is taken before any message is processed, so both sides start from the same
    // rows.
    if (!makeList(listPath, rows) || !QFile::copy(listPath, floorPath)) {
        std::fprintf(stderr, "bench_inbox: the list could not be made\n");
        return 1;
    }

    auto account = std::make_shared<KSTEmailAccount>();
    account->ID = 1;
    account->AccountType = kAccountTypePop;
    account->EmailAddress = QStringLiteral("News <news@shop.example>");
    // Account 1 is the one that the messages' OrigAccount "1" and the campaign's subscription and
    // removal settings refer to.
    AllEmailAccounts().Add(account, AccountKey(1));
    CampaignCollection campaigns;
    auto campaign = FollowUpList::NewCampaign(QStringLiteral("News"));
    campaign->DatabaseFile = listPath;
    campaign->DatabaseTable = kTable;
    campaign->DatabaseType.clear();
    campaign->FollowUpAddress = QStringLiteral("EmailAddress");
    campaign->ExtractSenderNameField = QStringLiteral("FirstName");
    campaign->UseNegativeList = false;
    campaign->EmailAccountForSubscriptions = 1;
    campaign->EmailAccountForRemovals = 1;
    campaigns.Add(campaign, campaign->ListName);
    SaveSetting(kProductName, QStringLiteral("Main"), QStringLiteral("AskSubscribers"), QStringLiteral("0"));
    SaveSetting(kProductName, QStringLiteral("Main"), QStringLiteral("AskRemovers"), QStringLiteral("0"));

    // The messages, and the same changes as SQL for the floor.
    QList<NelMessage> messages;
    QStringList inserts, removals, bounces;
    for (qint64 i = 0; i < count; ++i) {
        NelMessage message;
        message.OrigAccount = QStringLiteral("1");
        message.MsgTo = QStringLiteral("news@shop.example");
        // Spreads the targets over the list instead of clustering them. With 1,000,000 rows, i = 1
        // targets row 7919 and i = 200 targets 1583800 % 1000000 = 583800.
        const qint64 target = (i * 7919) % rows;   // spread over the list
        // Every third message has the same kind: a subscription from a new address, a removal
        // request from an existing one, or a bounce report naming an existing one. The default
        // 10,000 messages give 3,334 inserts, 3,333 removals and 3,333 bounces.
        switch (i % 3) {
        case 0:
            message.MsgOrigAddress = QStringLiteral("new%1@fresh.example").arg(i);
            message.MsgOrigName = QStringLiteral("New %1").arg(i);
            message.MsgSubject = QStringLiteral("Subscribe News");
            inserts << message.MsgOrigAddress;
            break;
        case 1:
            // The sender is upper-cased while the list holds lower case, so finding the row must
            // ignore case. The floor's DELETE matches with COLLATE NOCASE for the same reason.
            message.MsgOrigAddress = existing(target).toUpper();
            message.MsgSubject = QStringLiteral("Re: Remove News");
            removals << existing(target);
            break;
        default:
            message.MsgOrigAddress = QStringLiteral("MAILER-DAEMON@mx.example.net");
            message.MsgSubject = QStringLiteral("Undelivered Mail Returned to Sender");
            message.MsgText = QStringLiteral("This is the mail system at host mx.example.net.\n");
            message.DeliveryReport = QStringLiteral("Reporting-MTA: dns; mx.example.net\n\nFinal-Recipient: rfc822; ") + existing(target + 1)
                + QStringLiteral("\nAction: failed\nStatus: 5.1.1\nDiagnostic-Code: smtp; 550 5.1.1 User unknown\n");
            bounces << existing(target + 1);
        }
        messages << message;
    }

    ClassifyingInboxHandler handler(campaigns);
    // The clock starts after the handler is built, so classification and processing are both
    // timed, but construction is not.
    const auto start = Clock::now();
    QList<NelMessage> batch;
    bool stored = true;
    for (NelMessage &message : messages) {
        const MessageRelevance relevance = handler.IsRelevantMessage(message, 0);
        // A processType of zero or less leaves the message out of every batch.
        if (relevance.processType <= 0)
            continue;
        message.MessageProcessType = relevance.processType;
        message.RelevantFor = relevance.relevantFor;
        batch << message;
        if (batch.size() >= kBatch) {
            // The call comes before && so every batch is still processed after one has failed.
            // With stored first, the short circuit would skip the rest of the batches.
            stored = handler.ProcessMessages(batch) && stored;
            batch.clear();
        }
    }
    if (!batch.isEmpty())
        stored = handler.ProcessMessages(batch) && stored;
    const double ours = secondsSince(start);
    if (!stored) {
        std::fprintf(stderr, "bench_inbox: a batch was not stored\n");
        return 1;
    }

    // The whole script runs as one transaction, and the log table is created only if it is absent.
    QString script = QStringLiteral("BEGIN;\nCREATE TABLE IF NOT EXISTS Bounced (Email VARCHAR(255), Reason VARCHAR(255), Code SMALLINT);\n");
    for (qsizetype i = 0; i < inserts.size(); ++i)
        script += QStringLiteral("INSERT INTO \"Address List\" (EmailAddress, FirstName, FileAs) VALUES (%1, %2, %1);\n")
                      .arg(sqlText(inserts[i]), sqlText(QStringLiteral("New %1").arg(i * 3)));
    // Removals are deleted 500 addresses per statement, so 3,333 removals make 7 DELETEs: six of
    // 500 and one of 333.
    for (qsizetype from = 0; from < removals.size(); from += 500) {
        QStringList values;
        for (const QString &address : removals.mid(from, 500))
            values << sqlText(address);
        script += QStringLiteral("DELETE FROM \"Address List\" WHERE EmailAddress COLLATE NOCASE IN (") + values.join(QLatin1Char(','))
            + QStringLiteral(");\n");
    }
    for (const QString &address : bounces)
        script += QStringLiteral("INSERT INTO Bounced VALUES (%1, 'Recipient unknown', 550);\n").arg(sqlText(address));
    script += QStringLiteral("COMMIT;\n");

    QProcess sqlite;
    // The floor's time includes starting the sqlite3 process.
    const auto floorStart = Clock::now();
    sqlite.start(QStringLiteral("sqlite3"), {floorPath});
    sqlite.write(script.toUtf8());
    // Closing stdin gives sqlite3 end of input, so it finishes the script and exits.
    sqlite.closeWriteChannel();
    if (!sqlite.waitForFinished(-1) || sqlite.exitCode() != 0) {
        std::fprintf(stderr, "bench_inbox: sqlite3 failed: %s\n", sqlite.readAllStandardError().constData());
        return 1;
    }
    const double floor = secondsSince(floorStart);
    // A ratio above 1 means the inbox batches took longer than the sqlite3 script.
    std::printf("inbox batches: %lld messages into %lld rows in %.2f s; sqlite3 script %.2f s; ratio %.2f\n", count, rows, ours,
                floor, ours / floor);
    return 0;
}
