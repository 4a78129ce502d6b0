/*
 * A follow-up test fixture: SetUp turns the inherited campaign into a follow-up campaign with
 * progress and next-date columns and three saved messages. writeFollowUpList writes the table
 * those columns name, and runOn runs one frmOrbelle pass on a fixed day with every wait set to
 * zero. The pass normally goes through a scripted service whose script records each command and
 * job into the fixture's lists, and stateOf reads a record's progress back. Tests set up the list,
 * intervals and hooks (onSend, prepareRun, the answer texts), call runOn, then inspect commands,
 * jobs, printed and stateOf.
 */
#pragma once

#include "ServiceDeliveryFixture.h"

#include "RawSql.h"
#include "RecipientList.h"
#include "inbox/frmOrbelle.h"

#include <QRegularExpression>

#include <ostream>

// Texts in failure messages as text.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

// One record of a follow-up list: address, first name, progress and next date as
// stored (nullptr for null; dates as M/D/YYYY).
struct FollowUpRow {
    // A null pointer in any field is written as NULL. progress is inserted unquoted unless the
    // column is text.
    const char *email;
    const char *firstName;
    const char *progress;
    const char *nextDate;
};

// A follow-up campaign over a table list in the data folder, with a three-message
// sequence, and runs of the engine on fixed days against a scripted service.
class FollowUpFixture : public ServiceDeliveryFixture
{
protected:
    void SetUp() override
    {
        ServiceDeliveryFixture::SetUp();
        campaign->Package = kPackageFollowUp;
        // These column names must match the ones writeFollowUpList creates.
        campaign->FollowUpProgress = QStringLiteral("FollowUpStatus");
        campaign->NextFollowUp = QStringLiteral("NextMailingDate");
        ASSERT_TRUE(campaign->SaveToAccess());
        // Three messages, at positions 1 to 3, each with an interval of 0.
        for (int position = 1; position <= 3; ++position)
            addMessage(position, 0);
    }

    std::shared_ptr<FollowUpMail> addMessage(int position, int interval, const std::shared_ptr<FollowUpList> &owner = nullptr)
    {
        // Without an owner, the message joins the fixture's campaign. Its title and subject are
        // both "Step N".
        const auto &to = owner ? owner : campaign;
        auto m = to->Add(QStringLiteral("Step %1").arg(position), QString(), interval, QStringLiteral("Step %1").arg(position));
        m->Position = position;
        m->MsgPlainText = QStringLiteral("Hello [FirstName], this is step %1.").arg(position);
        m->MsgToLine = QStringLiteral("[FirstName] <[EmailAddress]>");
        m->EmailAccount = account->ID;
        // A failed save is reported, but the message is still returned.
        EXPECT_TRUE(m->SaveToAccess());
        return m;
    }

    void setIntervals(const std::vector<int> &intervals)
    {
        const auto messages = RetrieveSortedFUList(*campaign);
        // Missing intervals leave their messages as they are, and surplus ones are ignored.
        // Nothing here saves the change.
        for (size_t i = 0; i < intervals.size() && i < messages.size(); ++i)
            messages[i]->MsgInterval = intervals[i];
    }

    void writeFollowUpList(const std::vector<FollowUpRow> &rows, const QString &file = QString(), bool textProgress = false)
    {
        TableDatabase db;
        ASSERT_FALSE(db.Create(file.isEmpty() ? listFile : file));
        TableDef table{QStringLiteral("Address List"), {}, {}};
        table.fields << MakeAutoIncrementField(QStringLiteral("ID")) << MakeField(QStringLiteral("EmailAddress"), FieldType::Text, 80)
                     << MakeField(QStringLiteral("FirstName"), FieldType::Text, 40)
                     << (textProgress ? MakeField(QStringLiteral("FollowUpStatus"), FieldType::Text, 10)
                                      : MakeField(QStringLiteral("FollowUpStatus"), FieldType::Long))
                     << MakeField(QStringLiteral("NextMailingDate"), FieldType::Date);
        ASSERT_FALSE(db.CreateTable(table));
        ASSERT_FALSE(db.BeginTrans());
        for (const FollowUpRow &r : rows) {
            auto text = [](const char *v) { return v ? QStringLiteral("'%1'").arg(QString::fromUtf8(v)) : QStringLiteral("NULL"); };
            auto number = [](const char *v) { return v ? QString::fromUtf8(v) : QStringLiteral("NULL"); };
            // Dates are wrapped as #M/D/YYYY# literals.
            auto date = [](const char *v) { return v ? QStringLiteral("#%1#").arg(QString::fromUtf8(v)) : QStringLiteral("NULL"); };
            ASSERT_TRUE(db.Execute(QStringLiteral("INSERT INTO [Address List] (EmailAddress, FirstName, FollowUpStatus, NextMailingDate) "
                                                  "VALUES (%1, %2, %3, %4)")
                                       .arg(text(r.email), text(r.firstName), textProgress ? text(r.progress) : number(r.progress),
                                            date(r.nextDate)))
                            .ok());
        }
        ASSERT_FALSE(db.CommitTrans());
    }

    // "progress next-date" of a record, "- -" for nulls (dates as YYYY-MM-DD).
    QString stateOf(const QString &firstName, const QString &file = QString()) const
    {
        // For example, progress 1 with a null date gives "1 -".
        return RawValue(file.isEmpty() ? listFile : file,
                        QStringLiteral("SELECT COALESCE(FollowUpStatus, '-') || ' ' || COALESCE(substr(NextMailingDate, 1, 10), '-') "
                                       "FROM [Address List] WHERE FirstName='%1'")
                            .arg(firstName))
            .toString();
    }

    // A service that checks the account and accepts every job, noting each job as
    // "subject: recipient, recipient".
    frmTidemark *scriptedClient()
    {
        auto socket = std::make_unique<ScriptedServiceSocket>([this](const QStringList &fields) -> QByteArray {
            // Field 0 is the command name. RetrieveInfo is answered as an account check with room
            // for 1000 mails; every other request is treated as a send.
            commands.append(fields.value(0));
            if (fields.value(0) == QStringLiteral("RetrieveInfo"))
                return ServiceAnswer(accountAnswer, [](SVXMLResponse &r) {
                    r.MaxMails = QStringLiteral("1000");
                    r.EmailsSent = QStringLiteral("0");
                });
            // onSend runs before the job is recorded, so a test can act at the moment of sending.
            if (onSend)
                onSend();
            jobs.append(jobText(fields));
            // Tests can change sendAnswer or accountAnswer to simulate the service refusing.
            return ServiceAnswer(sendAnswer, [](SVXMLResponse &r) { r.JobID = QStringLiteral("J1"); });
        });
        auto *client = new frmTidemark(std::move(socket), std::make_unique<NoLookup>());
        client->SetServerToUse(QStringLiteral("svc.example:1023"));
        return client;
    }

    static QString jobText(const QStringList &fields)
    {
        // The message is the seventh field of a request, the recipient list the thirteenth.
        static const QRegularExpression subject(QStringLiteral("Subject: ([^\r\n]*)"));
        QStringList recipients;
        // The unpacked list is CRLF-separated. Each recipient is the text before the first ";", so
        // "a@x;Ann" gives "a@x", and the job reads "Step 1: a@x".
        const QStringList lines = QString::fromLatin1(UnpackRecipientList(fields.value(12))).split(QStringLiteral("\r\n"));
        for (qsizetype i = 1; i < lines.size(); ++i) {   // the first line names the fields
            if (!lines[i].isEmpty())
                recipients << lines[i].section(QLatin1Char(';'), 0, 0);
        }
        return subject.match(fields.value(6)).captured(1) + QStringLiteral(": ") + recipients.join(QStringLiteral(", "));
    }

    // One run on a fixed day; false when the run failed or did not end.
    bool runOn(const QDate &day, bool scripted = true)
    {
        frmOrbelle run;
        FollowUpIntervals fast;
        // Zero intervals let every step follow at once.
        fast.campaignStepMs = fast.messageStepMs = fast.deliverMs = fast.logoutMs = 0;
        run.SetIntervals(fast);
        // The engine sees 9:30 on the given day whenever it asks the time.
        run.SetClock([day] { return QDateTime(day, QTime(9, 30)); });
        // With scripted false, the engine keeps its own client factory.
        if (scripted)
            run.SetServiceClientFactory([this] { return scriptedClient(); });
        run.SetFollowUpDefinitions(campaigns);
        QObject::connect(&run, &AutomaticProcess::printSignal, [this](const QString &text) { printed.append(text); });
        // Runs last before start, so it can override anything set above.
        if (prepareRun)
            prepareRun(run);
        bool ended = false;
        QEventLoop loop;
        QObject::connect(&run, &AutomaticProcess::processEnded, &loop, [&] {
            ended = true;
            loop.quit();
        });
        run.StartProcess();
        // After 60 seconds the loop quits with ended still false.
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
        return ended && !run.HasFailed();
    }

    QString processLog() const
    {
        QFile log(home.file(QStringLiteral("Orbel.log")));
        // A missing log leaves the file unopened, so the result is empty.
        log.open(QIODevice::ReadOnly);
        return QString::fromLocal8Bit(log.readAll());
    }

    QStringList commands, jobs, printed;
    QString accountAnswer = QStringLiteral("Here are the Account Stats");
    QString sendAnswer = QStringLiteral("Email delivery successful");
    std::function<void()> onSend;
    std::function<void(frmOrbelle &)> prepareRun;
};
