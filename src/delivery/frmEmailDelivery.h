#pragma once

#include "core/Concat.h"
#include "delivery/SVXMLCommand.h"
#include "lists/EmailAddressChecker.h"
#include "messages/MessageBuilding.h"

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

class FollowUpList;
class FollowUpMail;
class KSTDataSource;
class KSTEmailAccount;
class KSTMailing;
class KSTField;
class KSTRecord;
class TransmitArchiveWriter;
struct PendingJob;
class frmEmailDelivery;
class frmTidemark;
enum class ServiceCommand;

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
void SetEmailDeliveryWindowFactory(EmailDeliveryWindowFactory factory);

// Lets the user edit an account after a refused login; true when it was saved. Without
// one the edit counts as cancelled.
void SetDeliveryAccountEditor(std::function<bool(KSTEmailAccount &)> editor);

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

    void SetIntervals(const DeliveryIntervals &intervals) { m_intervals = intervals; }
    // For tests: the service clients the engine creates.
    void SetServiceClientFactory(std::function<frmTidemark *()> factory) { m_clientFactory = std::move(factory); }

    void SetMailingList(std::shared_ptr<FollowUpList> campaign);
    void SetMailing(std::shared_ptr<KSTMailing> mailing);
    void SetMessage(std::shared_ptr<FollowUpMail> message);
    void SetFollowUp() {}
    void SetFollowUpMessage(const QString &) {}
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
    bool JobAccepted() const { return m_jobAccepted; }
    // After FinishedSV: the service answered that it will not take the job (its files
    // are removed then). Neither this nor JobAccepted: the answer never came.
    bool JobRefused() const { return m_jobRefused; }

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
    QString TransmitFilePath() const { return m_transmitPath; }
    QString TestJobId() const { return m_jobId; }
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
    // One recipient as the job reads it (frmEmailDelivery.cpp): a record handed in, or
    // the list's current row read column by column.
    class RecipientRow;
    class RecordRow;
    class ListRow;

    void runRecordLoop();
    void cancelLoop();
    bool prepareJob();
    bool sendRecipient(RecipientRow &row);
    void transmit(RecipientRow &row, const QString &checkedAddress, const KSTEmailMessage *first);
    std::shared_ptr<KSTField> transmittedField(const KSTRecord &record, qsizetype i) const;
    std::shared_ptr<KSTField> addressField(const KSTRecord &record);
    void fillDefaults(KSTRecord &record);
    bool openTransmitFile();
    bool appendTransmitLine(const QString &line);
    bool appendTransmitRecord(RecipientRow &row, const QString &checkedAddress);
    bool writePendingLines(bool all);
    void finishTransmitFile();
    void abandonArchive();
    bool recordJob(int stage, const SVXMLCommand &command);
    void submitJob(SVXMLCommand command);
    void requestStatistics();
    void submit(frmTidemark *client, const SVXMLCommand &command);
    frmTidemark *newClient();
    // A command carrying the account's login.
    SVXMLCommand accountCommand(ServiceCommand name) const;
    void onClientFinished();
    void onClientStatus(const QString &text);
    void onTestStatusResult();
    void onInvalidLogin();
    void onShowEmailSettings();
    void acceptJob();
    void endSubmission();
    void startStatusRequests(int intervalMs, int countdown);
    void onCountdown();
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
    // The reader of a list handed in by SendCurrentRecord.
    std::unique_ptr<ListRow> m_handedRow;
    const KSTDataSource *m_handedList = nullptr;
    DefaultValueCollection m_defaults;
    EmailAddressChecker m_checker;
    bool m_checkerPrepared = false;
    bool m_continueFlag = false;

    QString m_deliveryMethod;
    QString m_messageText;
    QString m_emailField;
    QString m_usedFields;
    QString m_fieldsLine;
    QStringList m_transmittedFields;
    QList<qsizetype> m_fieldPositions;   // where the transmitted fields stand in a record
    // Counts the choices of transmitted fields, so that a reader of rows knows when to
    // find their columns again.
    quint64 m_transmittedChoice = 0;
    // Where the address field stood in the last record, and the name it was found by.
    qsizetype m_addressPosition = -1;
    QString m_addressSetting, m_addressName;
    // The default values by the position of their field in the last record's layout.
    QList<std::pair<qsizetype, QString>> m_defaultPositions;
    QStringList m_defaultLayout;
    qint64 m_recipientCount = 0;
    Concat m_recipientBuffer;
    QString m_transmitPath;
    QFile m_transmitFile;
    // Transmit lines not yet written: the file takes them a block at a time.
    QByteArray m_pendingLines;
    // A block could not be written: the file is incomplete and is never submitted.
    bool m_transmitFailed = false;
    // The job's archive, compressed while the lines are written.
    std::unique_ptr<TransmitArchiveWriter> m_archive;
    // The files of the job under submission: removed once the service accepted it.
    QString m_submittedTransmitPath;
    QString m_jobName;
    std::function<bool(const PendingJob &)> m_jobRecorder;

    bool m_paused = false;
    bool m_canceled = false;
    qint64 m_allowance = 0;
    qint64 m_maxSize = 0;
    bool m_statisticsReceived = false;
    qint64 m_processed = 0;
    bool m_showSuccess = false;
    bool m_testMode = false;
    QString m_jobId;
    int m_countdown = 0;
    QTimer m_statusTimer;
    QTimer m_countdownTimer;
    QElapsedTimer m_sinceEvents;
    bool m_closed = false;
    bool m_submitting = false;
    bool m_jobAccepted = false;
    bool m_jobRefused = false;
    bool m_inLoop = false;
    DeliveryView m_view;
    QString m_mailingCaption;
};
