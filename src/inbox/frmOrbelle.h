#pragma once

#include "config/FollowUpList.h"
#include "core/AutomaticProcess.h"
#include "delivery/JobJournal.h"
#include "delivery/frmEmailDelivery.h"
#include "delivery/frmTidemark.h"
#include "inbox/FollowUpRules.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

class FollowUpMail;
class KSTDataSource;
class KSTEmailAccount;

// Timer intervals of a follow-up run; tests make them short.
struct FollowUpIntervals {
    int campaignStepMs = 50;     // the next campaign, at the start and after each campaign
    int messageStepMs = 800;     // opening the next message's selection
    int deliverMs = 800;         // the record loop of a message run
    int logoutMs = 1000;         // the pause after a campaign before the next one
    int sliceMs = 20;            // the record loop lets pending events run this often
    int recordStatusMs = 100;    // per-record status texts at most this often
};

// The autoresponder: one run walks every campaign, selects for each message of its
// sequence the records due for it, sends the message to them as one delivery job and
// advances each record's progress and next mailing date. A run is started once and
// ends with processEnded; it is driven by its timers and by the delivery engine's and
// service client's events, so the user interface stays responsive throughout.
//
// A record's new progress and date are written only once the service accepted the job
// carrying its message, and only while the record still holds the progress the run read:
// a refused or cancelled job leaves its records due, and two runs over a shared list
// never advance one record twice.
//
// A job and its staged records are kept in a journal in the data folder from before its
// upload until its records are written. A run that ended before that (killed, or the
// service's answer lost) is finished by the next run first: it sends the job again
// under its name, which the service answers with the job it holds, and then writes the
// staged records, so no record is sent its message twice or advanced twice.
class frmOrbelle : public AutomaticProcess
{
    Q_OBJECT
public:
    explicit frmOrbelle(QObject *parent = nullptr);
    ~frmOrbelle() override;

    // The campaigns to process, in collection order (the caller keeps them alive).
    void SetFollowUpDefinitions(CampaignCollection &campaigns) { m_campaigns = &campaigns; }
    void StartProcess() override;
    // Ends the run at its next safe point: before the next campaign or message, or while
    // a job is still being gathered (its records stay due and nothing is sent). A job
    // already going to the service is waited for, so its records advance once.
    void RequestStop() override;

    void SetIntervals(const FollowUpIntervals &intervals) { m_intervals = intervals; }
    // What "now" is; the days a run compares and writes are taken from it.
    void SetClock(std::function<QDateTime()> now) { m_now = std::move(now); }
    // The service clients of the account check and of the delivery engines (tests).
    void SetServiceClientFactory(std::function<frmTidemark *()> factory) { m_clientFactory = std::move(factory); }

    // The run's own status line.
    QString StatusText() const { return m_statusText; }
    // The delivery engine of the message run under way, if any.
    frmEmailDelivery *Mailer() const { return m_mailer; }

private:
    QDate today() const;
    void campaignStep();
    bool takeCampaign(const std::shared_ptr<FollowUpList> &candidate);
    void messageStep();
    bool openSelection(const QDate &day);
    // Sets the run to a campaign: its sequence, list and field names.
    void useCampaign(const std::shared_ptr<FollowUpList> &campaign);
    // A new delivery engine for the current message, its job recorded in the journal.
    void prepareMailer();
    // Finishes the job a former run left in the journal; false when there was none.
    bool resumePendingJob();
    void onResumedJobFinished();
    // The current selection still holds the staged records where the run found them.
    bool stagedRecordsInPlace();
    // The list's progress column holds text (table lists only).
    bool progressIsText();
    // A list password the user gave is kept with the campaign.
    void rememberListPassword();
    void verifyAccount();
    void onAccountChecked();
    void onAccountStatus(const QString &text);
    void accountCheckFailed(const QString &answer);
    void startMessageRun();
    void deliverStep();
    // false ends the message run (the record has no address field).
    bool processRecord();
    void finishMessageRun();
    void onJobFinished();
    bool writeStagedRecords();
    void EndCampaign();
    void logoutStep();
    void onCancel();
    // Stops here when a stop was asked for; true when it did.
    bool stoppedOnRequest();
    // The run is over: "Done.", hasFinished, end.
    void finishRun();
    // A failure that stops the run: the box, and the end without hasFinished.
    void stopRun(const QString &stage, int number, const QString &description);
    void end();
    void newMailer();
    void discardMailer();
    void closeList();
    void WriteProcessLog(const QString &text, const QString &fileName = QString());

    FollowUpIntervals m_intervals;
    std::function<QDateTime()> m_now;
    std::function<frmTidemark *()> m_clientFactory;
    CampaignCollection *m_campaigns = nullptr;

    QTimer Timer1, TProcessList, TDeliver, TLogout;

    qsizetype m_campaignCursor = 0;
    std::shared_ptr<FollowUpList> m_campaign;
    std::vector<std::shared_ptr<FollowUpMail>> m_messages;
    qsizetype m_messageCursor = 0;
    std::shared_ptr<FollowUpMail> m_message;
    std::shared_ptr<KSTEmailAccount> m_account;
    std::unique_ptr<KSTDataSource> m_list;
    FollowUpFieldNames m_fields;
    ListSourceKind m_sourceKind = ListSourceKind::Access;
    bool m_verified = false;    // the sending account was checked in this campaign
    qint64 m_allowance = 0;

    QPointer<frmEmailDelivery> m_mailer;
    QPointer<frmTidemark> mSkyvern;

    // The message run under way.
    qint64 m_recordCounter = 0;
    bool m_jobMade = false;   // every record of the message run was gone through
    QDate m_today;
    qsizetype m_addressColumn = -1;
    qsizetype m_progressColumn = -1;
    std::vector<StagedAdvance> m_staged;
    JobJournal m_journal;
    bool m_awaitingJob = false;
    bool m_submitted = false;   // Logout was called for the run's job
    QElapsedTimer m_sinceStatus;

    bool m_canceled = false;
    bool m_stopRequested = false;
    bool m_ended = false;
    QString m_statusText;
};
