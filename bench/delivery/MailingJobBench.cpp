// Builds the job of a mailing to a whole SQLite address list, made as the program makes
// a new list (with its address index), and a negative list of a tenth of its size, up to
// the base64 recipient list of the "Send" command (the service connection only records
// the command), and sets its time beside a floor measured in the same run: the sqlite3
// shell exporting the transmitted columns as CSV, then zip and base64 of that file. Prints the ratio and the peak resident memory; run it at two sizes
// to see that the peak does not follow the list.
//
//     bench_delivery [rows]      (default 1000000; needs sqlite3, zip and base64 on PATH)

#include "config/CampaignStore.h"
#include "config/Configuration.h"
#include "config/EmailAccounts.h"
#include "config/FollowUpList.h"
#include "config/KSTEmailAccount.h"
#include "config/KSTMailing.h"
#include "core/Settings.h"
#include "core/Windows1252.h"
#include "delivery/ServerLookup.h"
#include "delivery/ServiceSocket.h"
#include "delivery/frmEmailDelivery.h"
#include "delivery/frmTidemark.h"
#include "lists/SuppressionLists.h"
#include "tabledb/TableDatabase.h"

#include "BenchClock.h"
#include "BenchLists.h"
#include "ScriptedServiceSocket.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <QVariant>

#include <sys/resource.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>

namespace {

using namespace bench;

double peakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

QString address(qint64 n)
{
    return QStringLiteral("user%1@example%2.com").arg(n).arg(n % 97);
}

const QString kTable = QStringLiteral("Address List");

bool makeList(const QString &path, qint64 rows)
{
    TableDef def{kTable, {}, {}};
    def.fields << MakeAutoIncrementField(QStringLiteral("ID")) << MakeField(QStringLiteral("EmailAddress"), FieldType::Text, 80)
               << MakeField(QStringLiteral("FirstName"), FieldType::Text, 40) << MakeField(QStringLiteral("LastName"), FieldType::Text, 40)
               << MakeField(QStringLiteral("City"), FieldType::Text, 40) << MakeField(QStringLiteral("Company"), FieldType::Text, 60);
    // The index every list the program makes has on its addresses.
    def.indexes << IndexDef{QStringLiteral("EmailAddress"), {QStringLiteral("EmailAddress")}, false, false, false, true};
    return MakeList(path, def,
                    {QStringLiteral("EmailAddress"), QStringLiteral("FirstName"), QStringLiteral("LastName"), QStringLiteral("City"),
                     QStringLiteral("Company")},
                    rows, [](qint64 n) -> QVariantList {
                        return {address(n), QStringLiteral("Name%1").arg(n % 1000), QStringLiteral("Surname%1").arg(n % 5000),
                                QStringLiteral("City%1").arg(n % 50), QStringLiteral("Company %1 Ltd").arg(n % 20000)};
                    });
}

// Every tenth address of the list, in the stored form of a negative list.
bool writeNegativeList(const QString &campaignName, qint64 entries)
{
    QFile file(SuppressionListPath(campaignName, SuppressionKind::Negative));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray content = "\"";
    for (qint64 n = 0; n < entries; ++n)
        content += ';' + address(n * 10).toLatin1();
    content += "\"\r\n";
    return file.write(content) == content.size();
}

// The service end of the connection: answers the statistics request and accepts the job,
// noting when the "Send" arrived and how long its recipient list is. The request is read
// as it streams in, keeping only the command's name: a real service is another process,
// and a copy of a million-line job here would be counted as the client's memory.
class RecordingService : public ServiceSocket
{
public:
    explicit RecordingService(std::function<void(qsizetype recipientListBytes)> onSend) : m_onSend(std::move(onSend)) {}

    void connectToHost(const QString &, quint16, bool) override
    {
        QTimer::singleShot(0, this, [this] {
            m_open = true;
            Q_EMIT connected();
        });
    }
    qint64 write(const QByteArray &data) override
    {
        if (!m_open)
            return -1;
        for (const char c : data) {
            if (c == '\xB0') {
                ++m_field;
            } else if (m_field == 0) {
                if (m_command.size() < 64)
                    m_command += c;
            } else if (m_field == SVXMLCommand::kRecipientListField && !std::isspace(uchar(c))) {
                ++m_listBytes;
            }
        }
        m_last = (m_last + data).right(kEnd.size());
        if (m_last == kEnd)
            answer();
        return data.size();
    }
    QByteArray readAll() override { return std::exchange(m_incoming, QByteArray()); }
    void close() override { m_open = false; }
    bool isConnected() const override { return m_open; }

private:
    void answer()
    {
        const QByteArray command = m_command.mid(7).trimmed();   // after "<SVCMD>"
        SVXMLResponse r;
        if (command == "RetrieveInfo") {
            r.ResponseString = QStringLiteral("Here are the Account Stats");
            r.MaxMails = QStringLiteral("100000000");
            r.EmailsSent = QStringLiteral("0");
            r.MaxSize = QStringLiteral("10000000");
        } else {
            if (command == "Send" && m_onSend)
                m_onSend(m_listBytes);
            r.ResponseString = QStringLiteral("Email delivery successful");
            r.JobID = QStringLiteral("1");
        }
        m_command.clear();
        m_field = 0;
        m_listBytes = 0;
        QTimer::singleShot(0, this, [this, bytes = EncodeServiceAnswer(r)] {
            m_incoming = bytes;
            Q_EMIT readyRead();
        });
    }

    static inline const QByteArray kEnd = QByteArrayLiteral("<FinishedXMLStream>");
    std::function<void(qsizetype)> m_onSend;
    QByteArray m_command, m_last, m_incoming;
    int m_field = 0;
    qsizetype m_listBytes = 0;
    bool m_open = false;
};

bool run(const QString &program, const QStringList &arguments, const QString &outputFile = QString())
{
    QProcess p;
    if (!outputFile.isEmpty())
        p.setStandardOutputFile(outputFile);
    p.start(program, arguments);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 rows = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1000000;
    const qint64 negatives = rows / 10;
    QTemporaryDir home;
    qputenv("ORBELLE_HOME", home.path().toLocal8Bit());

    CampaignCollection campaigns;
    CampaignConfiguration configuration(campaigns);
    LoadConfiguration(configuration);
    SaveSetting(kProductName, QStringLiteral("Main"), QStringLiteral("HasConfiguredEmail"), QStringLiteral("1"));
    const auto account = AddServiceAccount();

    const QString listFile = home.filePath(QStringLiteral("List.mdb"));
    std::printf("building a list of %lld rows and a negative list of %lld...\n", rows, negatives);
    std::fflush(stdout);
    auto campaign = FollowUpList::NewCampaign(QStringLiteral("Bench"));
    campaign->DatabaseFile = listFile;
    campaign->DatabaseTable = kTable;
    campaign->DatabaseType.clear();
    campaign->FollowUpAddress = QStringLiteral("EmailAddress");
    campaign->SaveToAccess();
    campaigns.Add(campaign, CampaignKey(campaign->Identifier));
    if (!makeList(listFile, rows) || !writeNegativeList(campaign->ListName, negatives)) {
        std::fprintf(stderr, "could not build the lists\n");
        return 1;
    }
    auto mailing = std::make_shared<KSTMailing>();
    mailing->Owner = campaign->Identifier;
    mailing->MailingName = QStringLiteral("Bench");
    mailing->MsgSubject = QStringLiteral("Hello [FirstName]");
    mailing->MsgPlainText = QStringLiteral("Dear [FirstName] from [City]");
    mailing->EmailAccount = account->ID;
    mailing->ChooseImmediateDelivery(QDateTime::currentDateTime());
    mailing->SaveToAccess();
    campaign->AddMailing(mailing);
    const double setupPeak = peakMegabytes();

    // The floor: the same three columns of every row exported, zipped and encoded.
    const QString csv = home.filePath(QStringLiteral("floor.csv"));
    const QString zipped = csv + QStringLiteral(".zip");
    const QString encoded = zipped + QStringLiteral(".b64");
    const auto floorStart = Clock::now();
    const bool floorOk = run(QStringLiteral("sqlite3"),
                             {QStringLiteral("-csv"), listFile,
                              QStringLiteral("SELECT EmailAddress, FirstName, City FROM \"Address List\";")},
                             csv)
        && run(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-j"), zipped, csv})
        && run(QStringLiteral("base64"), {QStringLiteral("-w0"), zipped}, encoded);
    const double floorSeconds = secondsSince(floorStart);
    if (!floorOk) {
        std::fprintf(stderr, "the floor (sqlite3, zip, base64) could not run\n");
        return 1;
    }

    frmEmailDelivery engine;
    double jobSeconds = -1;
    qsizetype listBytes = 0;
    Clock::time_point start;
    engine.SetServiceClientFactory([&] {
        auto socket = std::make_unique<RecordingService>([&](qsizetype bytes) {
            jobSeconds = secondsSince(start);
            listBytes = bytes;
        });
        auto *client = new frmTidemark(std::move(socket), std::make_unique<NoLookup>());
        client->SetServerToUse(QStringLiteral("svc.example:1023"));
        return client;
    });
    QEventLoop loop;
    QObject::connect(&engine, &frmEmailDelivery::Closed, &loop, &QEventLoop::quit);
    start = Clock::now();
    engine.DeliverMailing(mailing, campaign, false);
    if (!engine.IsClosed())
        loop.exec();
    if (jobSeconds < 0) {
        std::fprintf(stderr, "no job was sent (mailing status \"%s\")\n", qPrintable(mailing->Status));
        return 1;
    }

    std::printf("job:   %.2f s, %lld recipients, %lld bytes of base64 (status \"%s\")\n", jobSeconds,
                static_cast<long long>(engine.RecipientCount()), static_cast<long long>(listBytes), qPrintable(mailing->Status));
    std::printf("floor: %.2f s, sqlite3 -csv | zip | base64 = %lld bytes\n", floorSeconds,
                static_cast<long long>(QFileInfo(encoded).size()));
    std::printf("ratio: %.2f (target at most 1.5)\n", jobSeconds / floorSeconds);
    std::printf("peak resident memory: %.1f MB (%.1f MB after building the lists)\n", peakMegabytes(), setupPeak);
    printResult(jobSeconds, floorSeconds, qint64(peakMegabytes() * 1024.0));
    return 0;
}
