#pragma once

#include "core/Concat.h"
#include "delivery/SVXMLCommand.h"
#include "delivery/TestStatusPoller.h"
#include "delivery/TransmitJob.h"
#include "lists/EmailAddressChecker.h"
#include "messages/MessageBuilding.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class FollowUpList;
class FollowUpMail;
class KSTDataSource;
class KSTEmailAccount;
class KSTMailing;
class KSTRecord;
class ListRow;
class RecipientLayout;
class RecipientRow;
struct PendingJob;
class frmEmailDelivery;
class frmTidemark;
enum class ServiceVerb;

// Timer intervals of the engine; tests make them short.
struct DeliveryIntervals
{
    int firstStatusRequestMs = 10000;   // first test-status request after acceptance
    int retryStatusRequestMs = 60000;   // while the service retries the delivery
    int queuedStatusRequestMs = 5000;   // while the test message is still queued
    int countdownTickMs = 1000;         // the "Next status update in" countdown
    int modalStartMs = 300;             // a test message starts after its window shows
    int eventProcessingMs = 10;         // pending events run at most this often in the record loop
};

// What the progress window shows; the engine changes it and raises ViewChanged.
struct DeliveryView
{
    QString caption;
    QString status;
    QString recipient;        // the current recipient, or the test address
    QString jobLabel;         // "Job ID: ..." or the countdown text
    int progress = 0;         // 0-100
    bool progressVisible = true;
    bool continueEnabled = false, continueVisible = true;
    bool pauseEnabled = true, pauseVisible = true;
    bool cancelEnabled = true;
    QString cancelCaption = QStringLiteral("Cancel");
};

// The progress window of an engine. It follows ViewChanged and calls PressContinue,
// PressPause and PressCancel; the engine only shows and closes it.
class EmailDeliveryWindow
{
public:
    virtual ~EmailDeliveryWindow() = default;
    virtual void Show() = 0;
    // Returns once Close() has been called.
    virtual void ShowModal() = 0;
    virtual void Close() = 0;
};
using EmailDeliveryWindowFactory = std::function<std::unique_ptr<EmailDeliveryWindow>(frmEmailDelivery &)>;
// Installed by the desktop front end; without one the engine runs without a window.
// Returns the factory it replaces.
EmailDeliveryWindowFactory SetEmailDeliveryWindowFactory(EmailDeliveryWindowFactory factory);

// Lets the user edit an account after a refused login; true when it was saved. Without
// one the edit counts as cancelled. Returns the editor it replaces.
std::function<bool(KSTEmailAccount &)> SetDeliveryAccountEditor(std::function<bool(KSTEmailAccount &)> editor);

// The mailing delivery engine: walks a mailing's recipients, checks each address, builds
// the message once, writes one transmit line per recipient and submits the whole job to
// the delivery service in one "Send". A follow-up run uses the same engine job by job
// (SetMessage, SendMessage for each due record, Logout, then ResetSkyvernServer after
// FinishedSV).
//
// A mailing reads "Submitted to Skyvern Server" only once the service accepted its job;
// until then it stays "Ready to submit", so a refused or abandoned job is never taken for
// a delivered one. A refused job's transmit file and archive are removed; those of a job
// whose answer never came stay for a rerun to send under the job's name.
class frmEmailDelivery : public QObject
{
    Q_OBJECT
public:
    explicit frmEmailDelivery(QObject *parent = nullptr);
    ~frmEmailDelivery() override;

    void SetIntervals(const DeliveryIntervals &intervals);
    // For tests: the service clients the engine creates.
    void SetServiceClientFactory(std::function<frmTidemark *()> factory) { m_clientFactory = std::move(factory); }

    void SetMailingList(std::shared_ptr<FollowUpList> campaign);
    void SetMailing(std::shared_ptr<KSTMailing> mailing);
    void SetMessage(std::shared_ptr<FollowUpMail> message);
    // A follow-up run names the message it sends ("2 - Welcome"): the window shows it
    // until the job's ID takes its place.
    void SetFollowUpMessage(const QString &message);
    void EnableShowSuccessNotification() { m_showSuccess = true; }

    void DeliverMailing(std::shared_ptr<KSTMailing> mailing, std::shared_ptr<FollowUpList> campaign, bool continueFlag);
    // Adds one recipient to the job; true also when the address was held back.
    bool SendMessage(const std::shared_ptr<KSTRecord> &record, const QString &logFileName);
    // The same for the current record of a list, read for its address and the job's
    // fields only (a follow-up run's records). The list stays open while the job is made.
    bool SendCurrentRecord(KSTDataSource &list);
    bool SendSingleMessage(std::shared_ptr<FollowUpMail> message, const std::shared_ptr<KSTRecord> &record,
                           const QString &logFileName);
    bool Login();
    void Logout();
    void ResetSkyvernServer();
    void FinalizeSkyvern();
    void SendModalSingleMessage(std::shared_ptr<FollowUpMail> message, const std::shared_ptr<KSTRecord> &record);
    void RetrieveTestMessageStatus();

    // The buttons of the progress window.
    void PressPause();
    void PressContinue();
    void PressCancel();
    // Shows the progress window (when a front end installed one).
    void Show();
    // A single test message has nothing to pause or count: the progress bar, Continue
    // and Pause go out of sight.
    void HideProgressControls();
    // The window's caption, status and recipient lines, as a follow-up run sets them.
    void ShowTexts(const QString &caption, const QString &status, const QString &recipient);

    bool GetHasPaused() const { return m_paused; }
    bool GetHasCanceled() const { return m_canceled; }
    // After FinishedSV: true when the service accepted the job of the last Logout, or
    // when that job had no recipient to submit.
    bool JobAccepted() const { return m_phase == Phase::Accepted || m_phase == Phase::WatchingTestStatus; }
    // After FinishedSV: the service answered that it will not take the job (its files
    // are removed then). Neither this nor JobAccepted: the answer never came.
    bool JobRefused() const { return m_phase == Phase::Refused; }

    // The job's name, sent as its job ID. A job sent again keeps the name it was given;
    // a new one is named when its transmit file is made, or at its submission.
    void SetJobName(const QString &name) { m_jobName = name; }
    QString JobName() const { return m_jobName; }
    // Told before anything of a job can reach the service: when its transmit file has
    // been made, and just before each upload. A false answer keeps the job back.
    void SetJobRecorder(std::function<bool(const PendingJob &)> recorder) { m_jobRecorder = std::move(recorder); }
    // Sends a recorded job again under its name: from its archive while that is there,
    // else as a bare question whether the service holds the job. The answer comes as
    // for any job: FinishedSV, then JobAccepted or JobRefused.
    void ResubmitJob(const PendingJob &job);
    const DeliveryView &View() const { return m_view; }
    bool IsClosed() const { return m_closed; }
    // The job being collected.
    qint64 RecipientCount() const { return m_recipientCount; }
    QString MessageText() const { return m_messageText; }
    QString FieldsLine() const { return m_fieldsLine; }
    QString RecipientBuffer() const { return m_recipientBuffer.Value(); }
    QString TransmitFilePath() const { return m_transmit.Path(); }
    QString TestJobId() const { return m_poller.JobId(); }
    std::shared_ptr<KSTEmailAccount> Account() const { return m_account; }

Q_SIGNALS:
    void printSignal(const QString &text);
    void Cancel();
    void UpdateEmailSettings(KSTEmailAccount *account);
    // The job was submitted and accepted, or there was nothing (more) to submit.
    void FinishedSV();
    void ViewChanged();
    // The engine's window closed: the engine's work is over.
    void Closed();
    // A test message's status is final; no further requests follow.
    void TestStatusFinal();

private:
    // Where the engine stands in its sequence. A job is collected, then submitted, then
    // answered; a test message's status is watched after its acceptance.
    enum class Phase {
        Idle,
        CheckingAccount,     // the account's statistics were asked for
        Collecting,          // the record loop runs
        Submitting,          // the job went to the service; no answer yet
        Accepted,            // the service took the job, or there was nothing to send
        Refused,             // the service will not take the job
        Unanswered,          // the submission ended without an answer
        WatchingTestStatus,  // an accepted test message's delivery is being asked after
    };
    // The account's limits, once the service told them.
    struct AccountLimits
    {
        qint64 allowance = 0;
        qint64 maxSize = 0;
    };

    void runRecordLoop();
    void cancelLoop();
    bool prepareJob();
    bool sendRecipient(RecipientRow &row);
    void transmit(RecipientRow &row, const QString &checkedAddress, const KSTEmailMessage *first);
    bool recordJob(int stage, const SVXMLCommand &command);
    void submitJob(SVXMLCommand command);
    void requestStatistics();
    frmTidemark *newClient();
    // A command carrying the account's login.
    SVXMLCommand accountCommand(ServiceVerb name) const;
    void onClientFinished();
    void onClientStatus(const QString &text);
    void onTestStatus(const TestStatus &status);
    void onInvalidLogin();
    void onShowEmailSettings();
    void acceptJob();
    void endSubmission();
    void saveMailing();
    void setMailingStatus(const QString &status);
    void closeWindow();
    void changeView(const std::function<void(DeliveryView &)> &change);
    bool hasMailing() const { return m_mailing != nullptr; }

    DeliveryIntervals m_intervals;
    std::function<frmTidemark *()> m_clientFactory;
    std::unique_ptr<EmailDeliveryWindow> m_window;
    QPointer<frmTidemark> m_client;

    std::shared_ptr<FollowUpList> m_campaign;
    std::shared_ptr<KSTMailing> m_mailing;
    std::shared_ptr<FollowUpMail> m_template;
    std::shared_ptr<KSTEmailAccount> m_account;
    std::unique_ptr<KSTDataSource> m_list;
    std::optional<AccountLimits> m_limits;
    EmailAddressChecker m_checker;
    bool m_checkerPrepared = false;
    bool m_continueFlag = false;

    // The job being collected: its message, its fields and its recipients.
    QString m_deliveryMethod;
    QString m_messageText;
    QString m_emailField;
    QString m_usedFields;
    QString m_fieldsLine;
    std::unique_ptr<RecipientLayout> m_layout;
    // The reader of a list handed in by SendCurrentRecord.
    std::unique_ptr<ListRow> m_handedRow;
    qint64 m_recipientCount = 0;
    qint64 m_processed = 0;
    // A job without a mailing keeps its lines here; a mailing's go to its transmit file.
    Concat m_recipientBuffer;
    TransmitJob m_transmit;
    // The files of the job under submission: removed once the service accepted it.
    QString m_submittedTransmitPath;
    QString m_jobName;
    std::function<bool(const PendingJob &)> m_jobRecorder;
    TestStatusPoller m_poller;

    Phase m_phase = Phase::Idle;
    // The user's buttons; both hold until Continue.
    bool m_paused = false;
    bool m_canceled = false;
    bool m_closed = false;
    bool m_showSuccess = false;
    bool m_testMode = false;
    QElapsedTimer m_sinceEvents;
    DeliveryView m_view;
    QString m_mailingCaption;
};
