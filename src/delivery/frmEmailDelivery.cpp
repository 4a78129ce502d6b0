/*
 * Runs an email mailing or a single test message through a delivery service and mirrors every step
 * in a DeliveryView that a window created by an injected factory displays. A mailing first fetches
 * account limits when the account is of the service type, then opens the address list and checks
 * it against those limits. It then walks every row, screening each address and writing deliverable
 * recipients to a transmit file; a single message keeps them in a memory buffer instead. Logout
 * then archives the job, records it under a job name and submits it through a freshly made client.
 * The client's answers decide whether the job is accepted, refused, left unanswered for a later
 * resubmission, or, in test mode, watched by the status poller.
 */
#include "delivery/frmEmailDelivery.h"

#include "config/EmailAccounts.h"
#include "config/FollowUpList.h"
#include "config/FollowUpMail.h"
#include "config/KSTEmailAccount.h"
#include "config/KSTMailing.h"
#include "core/ErrorReport.h"
#include "core/Paths.h"
#include "core/Prompts.h"
#include "core/Settings.h"
#include "core/Windows1252.h"
#include "delivery/JobJournal.h"
#include "delivery/RecipientRows.h"
#include "core/ServiceWords.h"
#include "delivery/TransmitFormat.h"
#include "delivery/frmTidemark.h"
#include "lists/KSTDataSource.h"
#include "lists/KSTField.h"
#include "messages/EmailCode.h"
#include "messages/KSTEmailMessage.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

namespace {

const QString kModule = QStringLiteral("frmEmailDelivery");
// Left to us: who the user is pointed to when the account needs upgrading.
const QString kSupportContact = QStringLiteral("Orbelle support (support@orbelle.example)");
const QString kSupportAddress = QStringLiteral("support@orbelle.example");
// A transmit step that keeps failing is given up after this many attempts.
constexpr int kTransmitAttempts = 3;

// Function-local statics hold the window factory and account editor, so every engine shares the
// one installed by the setters below.
EmailDeliveryWindowFactory &windowFactory()
{
    static EmailDeliveryWindowFactory factory;
    return factory;
}

std::function<bool(KSTEmailAccount &)> &accountEditor()
{
    static std::function<bool(KSTEmailAccount &)> editor;
    return editor;
}

// Any stored value other than "0" counts as configured; a refused login may offer the account
// editor only when this holds.
bool hasConfiguredEmail()
{
    return GetSetting(kProductName, QStringLiteral("Main"), QStringLiteral("HasConfiguredEmail")) != QStringLiteral("0");
}

} // namespace

// Swaps in a new factory and returns the old one so the caller can restore it; an engine that
// already has a window keeps it.
EmailDeliveryWindowFactory SetEmailDeliveryWindowFactory(EmailDeliveryWindowFactory factory)
{
    return std::exchange(windowFactory(), std::move(factory));
}

// Swaps in a new account editor and returns the old one; with no editor installed, a refused login
// cancels the mailing instead of offering an edit.
std::function<bool(KSTEmailAccount &)> SetDeliveryAccountEditor(std::function<bool(KSTEmailAccount &)> editor)
{
    return std::exchange(accountEditor(), std::move(editor));
}

// The poller is handed newClient as its client factory, so each status request goes through a
// client freshly connected to this engine.
frmEmailDelivery::frmEmailDelivery(QObject *parent)
    : QObject(parent), m_layout(std::make_unique<RecipientLayout>()), m_poller([this] { return newClient(); })
{
    // The job is named, and its name kept, before any line of it is written.
    m_transmit.SetCreatedHook([this](const QString &) {
        // The transmit job calls this hook when it creates its file; the job is recorded at the
        // Collecting stage with an empty command, and the recorder's result is returned to the
        // transmit job.
        if (m_jobName.isEmpty())
            m_jobName = NewJobName();
        return recordJob(int(PendingJob::Stage::Collecting), SVXMLCommand());
    });
    // While a status request is out the progress bar is hidden; between requests the poller's
    // countdown text fills the job label.
    connect(&m_poller, &TestStatusPoller::Requesting, this,
            [this] { changeView([](DeliveryView &v) { v.progressVisible = false; }); });
    connect(&m_poller, &TestStatusPoller::Answered, this, &frmEmailDelivery::onTestStatus);
    connect(&m_poller, &TestStatusPoller::CountdownChanged, this,
            [this](const QString &text) { changeView([&](DeliveryView &v) { v.jobLabel = text; }); });
    m_view.caption = kProgramTitle + QStringLiteral(" - Delivering emails");
}

// Only the four status-request timings go to the poller; the event-processing and modal-start
// intervals are read by this class.
void frmEmailDelivery::SetIntervals(const DeliveryIntervals &intervals)
{
    m_intervals = intervals;
    m_poller.SetIntervals({intervals.firstStatusRequestMs, intervals.retryStatusRequestMs, intervals.queuedStatusRequestMs,
                           intervals.countdownTickMs});
}

frmEmailDelivery::~frmEmailDelivery()
{
    if (m_list)
        m_list->CloseDatabase();
    if (m_client)
        m_client->deleteLater();
}

// Each call emits ViewChanged exactly once, so several fields changed inside one lambda reach the
// window as a single update.
void frmEmailDelivery::changeView(const std::function<void(DeliveryView &)> &change)
{
    change(m_view);
    Q_EMIT ViewChanged();
}

// Clearing m_checkerPrepared makes the next recipient prepare the address checker again, this time
// for the new list.
void frmEmailDelivery::SetMailingList(std::shared_ptr<FollowUpList> campaign)
{
    m_campaign = std::move(campaign);
    m_checkerPrepared = false;
}

// The account comes from the mailing; with no mailing, the previous account stays in place.
void frmEmailDelivery::SetMailing(std::shared_ptr<KSTMailing> mailing)
{
    m_mailing = std::move(mailing);
    m_checkerPrepared = false;
    if (m_mailing)
        m_account = GetAccountById(m_mailing->EmailAccount);
}

// Clearing the message text makes the next recipient build a new job message from this template.
void frmEmailDelivery::SetMessage(std::shared_ptr<FollowUpMail> message)
{
    m_template = std::move(message);
    if (m_template)
        m_account = GetAccountById(m_template->EmailAccount);
    m_messageText.clear();
}

// The window is created at most once, on the first Show after a factory has been installed;
// without a factory nothing is shown.
void frmEmailDelivery::Show()
{
    if (!m_window && windowFactory())
        m_window = windowFactory()(*this);
    if (m_window)
        m_window->Show();
}

void frmEmailDelivery::SetFollowUpMessage(const QString &message)
{
    changeView([&](DeliveryView &v) { v.jobLabel = QStringLiteral("Follow-up message ") + message; });
}

void frmEmailDelivery::HideProgressControls()
{
    changeView([](DeliveryView &v) {
        v.progressVisible = false;
        v.continueVisible = false;
        v.pauseVisible = false;
    });
}

void frmEmailDelivery::ShowTexts(const QString &caption, const QString &status, const QString &recipient)
{
    changeView([&](DeliveryView &v) {
        v.caption = caption;
        v.status = status;
        v.recipient = recipient;
    });
}

// The poller stops and the list closes on every call, but the window close and the Closed signal
// happen only on the first call.
void frmEmailDelivery::closeWindow()
{
    m_poller.Stop();
    if (m_list)
        m_list->CloseDatabase();
    if (m_closed)
        return;
    m_closed = true;
    if (m_window)
        m_window->Close();
    Q_EMIT Closed();
}

void frmEmailDelivery::saveMailing()
{
    // A follow-up run hands in a mailing made for its job only; stored, it would appear
    // in the campaign as a mailing of its own, without the message's To line or text.
    if (m_mailing && m_mailing->ID != 0)
        m_mailing->SaveToAccess();
}

void frmEmailDelivery::setMailingStatus(const QString &status)
{
    if (m_mailing)
        m_mailing->Status = status;
}

// --- Delivering a mailing ---------------------------------------------------------

void frmEmailDelivery::DeliverMailing(std::shared_ptr<KSTMailing> mailing, std::shared_ptr<FollowUpList> campaign,
                                      bool continueFlag)
{
    SetMailingList(std::move(campaign));
    SetMailing(std::move(mailing));
    m_continueFlag = continueFlag;
    // When the mailing, campaign or account is missing, the call ends without any message.
    if (!m_mailing || !m_campaign || !m_account)
        return;
    // For a service account the limits come first: the statistics answer fills m_limits and calls
    // this method again, which then passes this check.
    if (!m_limits && m_account->AccountType == kAccountTypeSkyvern) {
        changeView([](DeliveryView &v) { v.status = QStringLiteral("Checking Skyvern Configuration..."); });
        requestStatistics();
        return;
    }
    m_mailingCaption = kProgramTitle + QStringLiteral(" delivering '") + m_mailing->MailingName + QLatin1Char('\'');
    changeView([this](DeliveryView &v) {
        v.caption = m_mailingCaption;
        v.status = QStringLiteral("Preparing mailing...");
    });
    m_template = TemplateFromMailing(*m_mailing);
    m_messageText.clear();

    // A new engine asked to continue has no list of its own: it starts from the first record.
    if (!m_continueFlag || !m_list) {
        if (!prepareJob())
            return;
    }
    m_list->MoveLast();
    m_list->MoveFirst();
    changeView([](DeliveryView &v) { v.progress = 0; });
    // A mailing whose status reads canceled goes no further.
    if (m_mailing->Status == kStatusCanceled)
        return;
    m_list->MoveFirst();
    // The layout receives the campaign's default values before any row is read.
    m_layout->SetDefaults(InitDefaultValues(*m_campaign));
    m_processed = 0;
    runRecordLoop();
}

// Opens the list and checks that the account can take the mailing; false when the
// mailing was canceled (told to the user).
bool frmEmailDelivery::prepareJob()
{
    // cancelWith always returns false so that each check can end with return cancelWith(...). An
    // empty text shows no prompt; that is used where ReportError has already told the user. It
    // marks the mailing canceled, stores mailing and campaign, and closes the engine.
    auto cancelWith = [this](const QString &text) {
        if (!text.isEmpty())
            ShowMessage(text, PromptIcon::Information);
        if (m_list)
            m_list->CloseDatabase();
        setMailingStatus(kStatusCanceled);
        saveMailing();
        if (m_campaign)
            m_campaign->SaveToAccess();
        closeWindow();
        return false;
    };
    // The suppression lists are read while the address list opens.
    if (!m_checkerPrepared)
        m_checker.ReadListsAhead(m_campaign->ListName);
    m_list = std::make_unique<KSTDataSource>();
    m_list->Location = m_campaign->DatabaseFile;
    m_list->Table = m_campaign->DatabaseTable;
    m_list->DatabaseType = m_campaign->DatabaseType;
    m_list->ExtractQueries(m_campaign->queries);
    const QString query = m_mailing->Query;
    // An empty query or "(none)" opens the whole table; any other text is opened as a named query
    // of the campaign.
    const bool opened = (!query.isEmpty() && query != QStringLiteral("(none)"))
                            ? m_list->OpenQuery(query, m_campaign->DatabasePassword, m_campaign->FollowUpAddress)
                            : m_list->OpenDtb(m_campaign->DatabasePassword, m_campaign->FollowUpAddress);
    if (!opened) {
        ReportError(QStringLiteral("Error 2 in frmEmailDelivery.DeliverMailing: "),
                    {0, QStringLiteral("The address list could not be opened.\n\rProcess stopped.")});
        return cancelWith(QString());
    }
    // An empty list cancels the run before any limit is checked.
    if (m_list->Eof() || m_list->RecordCount() == 0)
        return cancelWith(QStringLiteral("The selected mailing list is empty. Please enter a number of recipients to your Address List."));
    m_list->MoveFirst();
    // Without fetched statistics, as for an account that is not the service's type, the checks use
    // a default AccountLimits.
    const AccountLimits limits = m_limits.value_or(AccountLimits());
    // Worked example: with MaxMails 3 and none sent, the allowance is 4 (see onClientFinished), so
    // a list of 4 records is refused and a list of 3 goes on.
    if (m_list->RecordCount() >= limits.allowance) {
        return cancelWith(QStringLiteral("Your mailing contains more records than twice the number of emails that are left in "
                                         "your Skyvern account this month. Please get in touch with ")
                          + kSupportContact + QStringLiteral(" so we can upgrade your account. "));
    }
    // The size is checked only after the record count has passed.
    const qint64 size = CalculateEMailSize(*m_mailing, m_campaign, m_account);
    if (size > limits.maxSize) {
        return cancelWith(QStringLiteral("Your the total size of your email (%1 bytes) exceeds the maximum email size that you "
                                         "are allowed to send through Skyvern (which is %2 bytes). Either reduce the size of "
                                         "your email, e.g. by uploading attached files to your web server rather than including "
                                         "them in your email, or contact ")
                              .arg(size)
                              .arg(limits.maxSize)
                          + kSupportAddress + QStringLiteral(" to upgrade your account to send emails with large attachments."));
    }
    // Until the run ends, the stored mailing reads Interrupted; a finished, canceled or refused
    // run writes its own status over it.
    setMailingStatus(kStatusInterrupted);
    saveMailing();
    return true;
}

// --- The record loop ---------------------------------------------------------------

void frmEmailDelivery::runRecordLoop()
{
    // The total is read once; rows are counted against it in blocks of 11.
    const qint64 total = m_list->RecordCount();
    m_sinceEvents.start();
    m_phase = Phase::Collecting;
    qint64 sinceDisplay = 0;
    m_layout->SetAddressSetting(m_campaign->FollowUpAddress);
    ListRow row(*m_layout, *m_list);
    while (!m_list->Eof()) {
        // Progress moves in blocks of 11 rows, as the 11th row of a block starts. With 50 rows it
        // reads 11 of 50 (22%), later 44 of 50 (88%), and stays there to the end; a list of fewer
        // than 11 rows shows no progress in this loop.
        if (++sinceDisplay == 11) {
            sinceDisplay = 0;
            m_processed += 11;
            const int percent = total > 0 ? int(qMin<qint64>(100, m_processed * 100 / total)) : 100;
            changeView([&](DeliveryView &v) {
                v.progress = percent;
                v.status = QStringLiteral("Processing message %1 of %2").arg(m_processed).arg(total);
            });
            // Events are handled at most once per eventProcessingMs, which is how Pause and Cancel
            // clicks reach the engine while this loop holds the thread.
            if (m_sinceEvents.elapsed() >= m_intervals.eventProcessingMs) {
                QCoreApplication::processEvents();
                m_sinceEvents.restart();
            }
        }
        // A recipient that fails, because its message could not be built or it was not added after
        // every attempt, cancels the whole run.
        if (!sendRecipient(row)) {
            m_phase = Phase::Idle;
            cancelLoop();
            return;
        }
        // A pause takes effect after the current row, and waits in slices of up to 50 ms until
        // Continue, Cancel or closing.
        if (m_paused && !m_canceled) {
            changeView([this](DeliveryView &v) { v.caption = m_mailingCaption + QStringLiteral(" - Paused"); });
            while (m_paused && !m_canceled && !m_closed)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents, 50);
            changeView([this](DeliveryView &v) { v.caption = m_mailingCaption; });
        }
        // While rows are being collected, PressCancel leaves the cancel to this check.
        if (m_canceled || m_closed) {
            m_phase = Phase::Idle;
            cancelLoop();
            return;
        }
        m_list->MoveNext();
    }
    m_phase = Phase::Idle;
    // After the last row the list closes and the transmit file is finished; Logout then submits
    // the job.
    m_list->CloseDatabase();
    m_transmit.Finish();
    m_mailing->DeliveryParameters = ScheduleText(m_mailing->DeliveryParameters, m_mailing->deliveryDate, m_mailing->deliveryTime);
    Logout();
    if (!m_closed) {
        changeView([](DeliveryView &v) {
            v.continueEnabled = false;
            v.pauseEnabled = false;
            v.status = QStringLiteral("Finishing direct delivery process...");
        });
    }
}

void frmEmailDelivery::cancelLoop()
{
    // The transmit job and the mailing status are handled before closeWindow, so the stored
    // mailing ends as canceled.
    m_list->CloseDatabase();
    // Nothing of a canceled job is sent, so its transmit file has no further use.
    m_transmit.Remove();
    setMailingStatus(kStatusCanceled);
    changeView([](DeliveryView &v) {
        v.continueEnabled = false;
        v.pauseEnabled = false;
        v.status = QStringLiteral("Mailing canceled...");
    });
    saveMailing();
    closeWindow();
}

// --- One recipient --------------------------------------------------------------------

bool frmEmailDelivery::Login()
{
    // Login always reports success. Setting m_deliveryMethod keeps later sends from logging in
    // again, and the reset makes the next recipient start a new job.
    Q_EMIT printSignal(QStringLiteral("Send Mail ") + QStringLiteral("Logging on..."));
    changeView([](DeliveryView &v) { v.status = QStringLiteral("Logging on to Skyvern..."); });
    m_deliveryMethod = QStringLiteral("Skyvern");
    ResetSkyvernServer();
    return true;
}

void frmEmailDelivery::ResetSkyvernServer()
{
    // Clears everything the current job collected: message text, field line, used fields,
    // transmitted columns, count, buffer, cached row reader, transmit file and job name.
    m_messageText.clear();
    m_fieldsLine.clear();
    m_usedFields.clear();
    m_layout->ClearTransmitted();
    m_recipientCount = 0;
    m_recipientBuffer.Clear();
    m_handedRow.reset();
    m_transmit.Reset();
    m_jobName.clear();
}

bool frmEmailDelivery::SendMessage(const std::shared_ptr<KSTRecord> &record, const QString &logFileName)
{
    Q_UNUSED(logFileName);
    if (m_deliveryMethod.isEmpty())
        Login();
    // A missing record or campaign counts as success, so the caller's run goes on.
    if (!record || !m_campaign)
        return true;
    m_layout->SetAddressSetting(m_campaign->FollowUpAddress);
    RecordRow row(*m_layout, record);
    return sendRecipient(row);
}

bool frmEmailDelivery::SendCurrentRecord(KSTDataSource &list)
{
    if (m_deliveryMethod.isEmpty())
        Login();
    if (!m_campaign)
        return true;
    // The row reader finds its columns once per list.
    if (!m_handedRow || &m_handedRow->list() != &list) {
        m_layout->SetAddressSetting(m_campaign->FollowUpAddress);
        m_handedRow = std::make_unique<ListRow>(*m_layout, list);
    }
    return sendRecipient(*m_handedRow);
}

bool frmEmailDelivery::sendRecipient(RecipientRow &row)
{
    if (m_deliveryMethod.isEmpty())
        Login();
    // The checker is prepared lazily, on the first recipient after the list or mailing changed.
    if (!m_checkerPrepared) {
        m_checker.Prepare(m_campaign->ListName, m_mailing.get());
        m_checkerPrepared = true;
    }
    // Addresses the checker holds back return true: they are skipped, not treated as failures.
    const QString checked = m_checker.CheckEmailAddress(row.address()).trimmed();
    if (!m_checker.IsDeliverable())
        return true;
    changeView([&](DeliveryView &v) { v.recipient = checked; });

    // Only the job's first recipient needs its message built: the service merges every
    // later recipient's values into that one text.
    std::shared_ptr<KSTEmailMessage> message;
    if (m_messageText.isEmpty()) {
        message = BuildMessageForRecipient(m_campaign, m_template, m_account, row.record(), checked, true);
        // A message that cannot be built stops the run.
        if (!message) {
            ReportError(QStringLiteral("Error 2 in frmEmailDelivery.SendMessage: "),
                        {0, QStringLiteral("The message could not be built.\n\rProcess stopped.")});
            return false;
        }
    }
    // transmit reports success only by raising m_recipientCount. With kTransmitAttempts at 3, a
    // row gets three tries; a third failure reports error 3 and stops the run.
    for (int attempt = 1;; ++attempt) {
        const qint64 before = m_recipientCount;
        transmit(row, checked, message.get());
        if (m_recipientCount > before)
            return true;
        if (attempt == kTransmitAttempts) {
            ReportError(QStringLiteral("Error 3 in frmEmailDelivery.SendMessage: "),
                        {0, QStringLiteral("The recipient could not be added to the job.\n\rProcess stopped.")});
            return false;
        }
    }
}

bool frmEmailDelivery::SendSingleMessage(std::shared_ptr<FollowUpMail> message, const std::shared_ptr<KSTRecord> &record,
                                         const QString &logFileName)
{
    SetMessage(std::move(message));
    return SendMessage(record, logFileName);
}

void frmEmailDelivery::transmit(RecipientRow &row, const QString &checkedAddress, const KSTEmailMessage *first)
{
    // This runs only on the job's first recipient, the one whose message was built.
    if (m_messageText.isEmpty() && first) {
        // The setting names the column without regard to case; the texts use its own name.
        m_emailField = m_campaign->FollowUpAddress.trimmed();
        // Example: a setting of " email " and a column "EMail" give m_emailField "EMail". When
        // several columns match, the last one wins; when none does, the trimmed setting stays.
        for (const QString &name : row.fieldNames()) {
            if (name.compare(m_emailField, Qt::CaseInsensitive) == 0)
                m_emailField = name;
        }
        m_usedFields = GetUsedEmailFields(*first);
        m_messageText = CreateJobMessageText(*first, m_emailField);
    }
    // The field line is built once per job from the first row's columns. If its header line cannot
    // be written, the line is cleared so the next attempt writes it again, and the recipient is
    // not counted.
    if (m_fieldsLine.isEmpty()) {
        const QStringList names = row.fieldNames();
        m_layout->SetTransmitted(TransmittedFieldNames(names, m_emailField, m_usedFields), names);
        m_fieldsLine = TransmitFieldsLine(m_layout->Transmitted());
        if (hasMailing() && !m_transmit.AppendLine(TransmitHeaderLine(m_fieldsLine))) {
            m_fieldsLine.clear();
            return;
        }
    }
    const qsizetype transmitted = m_layout->Transmitted().size();
    // A mailing writes recipients to the transmit file; a single message collects its lines in the
    // memory buffer.
    if (hasMailing()) {
        const bool appended = m_transmit.AppendRecipient(checkedAddress, [&](QByteArray &line) {
            for (qsizetype i = 0; i < transmitted; ++i)
                row.appendTransmitted(line, i);
        });
        // A failed append leaves the count unchanged, so sendRecipient tries the row again.
        if (!appended)
            return;
    } else {
        QStringList values;
        values.reserve(transmitted);
        for (qsizetype i = 0; i < transmitted; ++i)
            values.append(row.transmittedText(i));
        m_recipientBuffer.Append(RecipientLineText(checkedAddress, values));
    }
    ++m_recipientCount;
}

// --- Submission -----------------------------------------------------------------------

frmTidemark *frmEmailDelivery::newClient()
{
    // The old client is disconnected first, so a late signal from it cannot reach this engine.
    if (m_client) {
        m_client->disconnect(this);
        m_client->deleteLater();
    }
    // An injected client factory takes precedence; the client becomes a child of this engine
    // either way.
    frmTidemark *client = m_clientFactory ? m_clientFactory() : new frmTidemark();
    client->setParent(this);
    // The account's server is copied only when the client has no server of its own.
    if (m_account && !m_account->ServerToUse.isEmpty() && client->GetServerToUse().isEmpty())
        client->SetServerToUse(m_account->ServerToUse);
    connect(client, &frmTidemark::Finished, this, &frmEmailDelivery::onClientFinished);
    connect(client, &frmTidemark::Status, this, &frmEmailDelivery::onClientStatus);
    // A client-side cancel during submission ends it as unanswered, keeping the job's files; at
    // any other phase it only closes the engine.
    connect(client, &frmTidemark::Cancel, this, [this] {
        if (m_phase == Phase::Submitting)
            endSubmission();
        closeWindow();
    });
    connect(client, &frmTidemark::Progress, this,
            [this](int percent) { changeView([percent](DeliveryView &v) { v.progress = qMin(100, percent); }); });
    connect(client, &frmTidemark::RetrieveLogfile, this, [this](const QString &logfile) {
        if (m_mailing)
            m_mailing->TMKLogfile = logfile;
    });
    connect(client, &frmTidemark::ShowEmailSettings, this, &frmEmailDelivery::onShowEmailSettings);
    m_client = client;
    return client;
}

SVXMLCommand frmEmailDelivery::accountCommand(ServiceVerb name) const
{
    // Without an account, the command carries only its verb.
    SVXMLCommand command;
    command.Command = ServiceVerbText(name);
    if (m_account) {
        command.UserEmailAddress = m_account->EmailAddress;
        command.UserName = m_account->User;
        command.Password = m_account->Password;
    }
    return command;
}

void frmEmailDelivery::requestStatistics()
{
    // The CheckingAccount phase tells onInvalidLogin that the refused request was the statistics
    // request.
    m_phase = Phase::CheckingAccount;
    newClient()->SubmitCommand(accountCommand(ServiceVerb::RetrieveInfo));
}

void frmEmailDelivery::Logout()
{
    changeView([](DeliveryView &v) { v.status = QStringLiteral("Logging out..."); });
    changeView([](DeliveryView &v) { v.status = QStringLiteral("Submitting data to server..."); });
    FinalizeSkyvern();
    // The mailing's final status waits for the service's answer: "Submitted to Skyvern
    // Server" once it accepted the job, else it stays "Ready to submit".
}

void frmEmailDelivery::FinalizeSkyvern()
{
    // The mailing reads Ready to submit until the service answers.
    if (m_mailing)
        m_mailing->Status = kStatusReadyToSubmit;
    m_transmit.Finish();
    // With no recipients there is nothing to wait for; otherwise the job counts as unanswered
    // until an answer arrives.
    m_phase = m_recipientCount == 0 ? Phase::Accepted : Phase::Unanswered;
    if (m_recipientCount == 0) {
        // Every address was held back: there is nothing to send, so the mailing is done.
        if (m_mailing) {
            m_mailing->Status = kStatusSubmitted;
            changeView([](DeliveryView &v) {
                v.status = QStringLiteral("Nothing was sent: every recipient was held back (missing, invalid, "
                                          "duplicate, deselected or suppressed address).");
            });
        }
        saveMailing();
        Q_EMIT FinishedSV();
        closeWindow();
        return;
    }
    saveMailing();
    changeView([](DeliveryView &v) { v.progress = 0; });
    QByteArray recipientList;
    // A transmit file that failed while it was being written is not submitted.
    if (hasMailing() && m_transmit.Failed()) {
        // Told when the write failed; an incomplete job is not submitted.
        Q_EMIT FinishedSV();
        closeWindow();
        return;
    }
    if (hasMailing()) {
        QString error;
        // Archive packs the transmit file into recipientList; a failure is reported as error 75
        // and the job is not sent.
        if (!m_transmit.Archive(recipientList, &error)) {
            ReportError(ErrorInPrefix(kModule, QStringLiteral("FinalizeSkyvern")), {75, error});
            Q_EMIT FinishedSV();
            closeWindow();
            return;
        }
        // The path is kept so that acceptance deletes the file and its .zip, and a refusal removes
        // the job files.
        m_submittedTransmitPath = m_transmit.Path();
    } else {
        // The memory buffer is sent as Windows-1252 bytes.
        recipientList = EncodeWindows1252(m_recipientBuffer.Value());
        m_submittedTransmitPath.clear();
    }
    SVXMLCommand command = accountCommand(ServiceVerb::Send);
    command.Message = m_messageText;
    // For a single message the Logfile comes from the template; a mailing replaces it with its
    // own. In every case JobID is overwritten with the job name below.
    command.Logfile = m_template ? m_template->TMKLogfileID : QString();
    command.JobID = command.Logfile;
    command.RecipientCount = QString::number(m_recipientCount);
    if (hasMailing()) {
        command.Logfile = m_mailing->TMKLogfile;
        command.NewPassword = m_mailing->DeliveryParameters;
        command.Name = m_mailing->MailingName;
        command.OBVersion = TidemarkArchiveVersionText();
    }
    command.Fields = m_fieldsLine;
    // The job goes out under its own name: sent again after a lost answer, it is still
    // one job to the service.
    if (m_jobName.isEmpty())
        m_jobName = NewJobName();
    command.JobID = m_jobName;
    // The job is recorded at the Uploading stage before anything is uploaded; if it cannot be
    // recorded, nothing is sent.
    if (!recordJob(int(PendingJob::Stage::Uploading), command)) {
        ReportError(ErrorInPrefix(kModule, QStringLiteral("FinalizeSkyvern")),
                    {75, QStringLiteral("The job could not be recorded before its upload; it was not sent.")});
        Q_EMIT FinishedSV();
        closeWindow();
        return;
    }
    // The recipient list joins the command only after recording, whose copy drops it in any case.
    command.RecipientList = std::move(recipientList);
    submitJob(std::move(command));
}

void frmEmailDelivery::submitJob(SVXMLCommand command)
{
    frmTidemark *client = newClient();
    // Success notifications are shown only when m_showSuccess is set.
    if (m_showSuccess)
        client->EnableShowNotifications();
    m_phase = Phase::Submitting;
    client->SubmitCommand(command);
}

bool frmEmailDelivery::recordJob(int stage, const SVXMLCommand &command)
{
    // Without a recorder every job counts as recorded.
    if (!m_jobRecorder)
        return true;
    PendingJob job;
    job.stage = PendingJob::Stage(stage);
    job.jobName = m_jobName;
    job.transmitPath = hasMailing() ? m_transmit.Path() : QString();
    job.command = command;
    // The login fields and recipient list are cleared from the stored copy; the transmit path is
    // kept so the list can be rebuilt from it.
    job.command.UserName.clear();
    job.command.Password.clear();
    job.command.UserEmailAddress.clear();
    job.command.RecipientList.clear();
    return m_jobRecorder(job);
}

void frmEmailDelivery::ResubmitJob(const PendingJob &job)
{
    // The stored job name is reused, so the service sees the same job again.
    m_jobName = job.jobName;
    m_phase = Phase::Unanswered;
    if (m_mailing)
        m_mailing->Status = kStatusReadyToSubmit;
    SVXMLCommand command = accountCommand(ServiceVerb::Send);
    // The stored fields are copied over, while the login comes from the current account.
    for (QString SVXMLCommand::*field : {&SVXMLCommand::Fields, &SVXMLCommand::Logfile, &SVXMLCommand::Message,
                                         &SVXMLCommand::Name, &SVXMLCommand::NewPassword, &SVXMLCommand::RecipientCount,
                                         &SVXMLCommand::OBVersion, &SVXMLCommand::MACaddress})
        command.*field = job.command.*field;
    command.JobID = job.jobName;
    m_submittedTransmitPath.clear();
    QByteArray recipientList;
    // If the archive can be rebuilt from the recorded path, the list is attached and the path
    // kept, so acceptance deletes the files.
    if (QString error; TransmitJob::ArchiveOfRecordedJob(job.transmitPath, recipientList, &error)) {
        command.RecipientList = std::move(recipientList);
        m_submittedTransmitPath = job.transmitPath;
    }
    // Without its files the job is asked after by name alone: the service answers with
    // the job it holds by that name, or refuses a job that carries no recipient.
    m_recipientCount = command.RecipientCount.toLongLong();
    changeView([](DeliveryView &v) {
        v.status = QStringLiteral("Submitting data to server...");
        v.progress = 0;
    });
    submitJob(std::move(command));
}

void frmEmailDelivery::onClientFinished()
{
    if (!m_client)
        return;
    const SVXMLResponse response = m_client->GetResponse();
    const ServiceAnswer answer = ServiceAnswerFromText(response.ResponseString);
    if (answer == ServiceAnswer::AccountStats) {
        const qint64 maxMails = response.MaxMails.toLongLong();
        const qint64 sent = response.EmailsSent.toLongLong();
        // Halves round to even, as the account's allowance always has.
        m_limits = AccountLimits{qint64(std::nearbyint(double(maxMails - sent) + double(maxMails) / 2.0)),
                                 response.MaxSize.toLongLong()};
        m_phase = Phase::Idle;
        // The server the client ended up using is stored with the account.
        if (m_account && !m_client->GetServerToUse().isEmpty()) {
            m_account->ServerToUse = m_client->GetServerToUse();
            m_account->SaveToAccess();
        }
        // Run again outside the client's own handler.
        QTimer::singleShot(0, this, [this] { DeliverMailing(m_mailing, m_campaign, m_continueFlag); });
        return;
    }
    if (answer == ServiceAnswer::SpamTriggerReport) {
        Prompts().ask({response.MessageToUser, PromptIcon::None, PromptButtons::Ok, kProgramTitle, std::nullopt});
        Q_EMIT FinishedSV();
        closeWindow();
        return;
    }
    // The status poller reads its own answers.
    if (answer == ServiceAnswer::TestMessageStatusResult)
        return;
    // Any other answer is taken as acceptance of the submitted job.
    acceptJob();
}

void frmEmailDelivery::acceptJob()
{
    const SVXMLResponse response = m_client->GetResponse();
    m_phase = Phase::Accepted;
    if (m_mailing) {
        m_mailing->Status = kStatusSubmitted;
        const QDateTime now = QDateTime::currentDateTime();
        // The date is month/day/year without leading zeros, and the time is on a 24-hour clock.
        m_mailing->deliveryDate = now.toString(QStringLiteral("M/d/yyyy"));
        m_mailing->deliveryTime = now.toString(QStringLiteral("H:mm"));
        saveMailing();
        // Only a stored message keeps the job's log; a mailing's template is transient.
        if (m_template && m_template->ID != 0) {
            m_template->TMKLogfileID = m_mailing->TMKLogfile;
            m_template->SaveToAccess();
        }
    }
    // Once the job is accepted, its transmit file and the archive beside it are deleted.
    if (!m_submittedTransmitPath.isEmpty()) {
        QFile::remove(m_submittedTransmitPath + QStringLiteral(".zip"));
        QFile::remove(m_submittedTransmitPath);
        m_submittedTransmitPath.clear();
    }
    // The account is saved only when the client's server differs from the stored one.
    if (m_account && !m_client->GetServerToUse().isEmpty() && m_account->ServerToUse != m_client->GetServerToUse()) {
        m_account->ServerToUse = m_client->GetServerToUse();
        m_account->SaveToAccess();
    }
    changeView([&](DeliveryView &v) {
        v.jobLabel = QStringLiteral("Job ID: ") + response.JobID;
        v.continueEnabled = false;
        v.pauseEnabled = false;
    });
    // A test message stays open: the poller asks about this job ID until a final status arrives.
    if (m_testMode) {
        m_phase = Phase::WatchingTestStatus;
        m_poller.SetRequest(accountCommand(ServiceVerb::TestMessageStatus), response.JobID);
        changeView([](DeliveryView &v) {
            v.continueVisible = false;
            v.pauseVisible = false;
            v.cancelCaption = QStringLiteral("&Close");
            v.status = QStringLiteral("Your test email has been submitted - waiting for delivery results...");
        });
        m_poller.Start();
        return;
    }
    Q_EMIT FinishedSV();
    closeWindow();
}

// A submission that ended without acceptance: the job stays "Ready to submit" with its
// files in place, and a follow-up run may go on with its next message.
void frmEmailDelivery::endSubmission()
{
    // Only a job that was being submitted becomes Unanswered; a Refused job keeps that phase.
    if (m_phase == Phase::Submitting)
        m_phase = Phase::Unanswered;
    Q_EMIT FinishedSV();
    closeWindow();
}

void frmEmailDelivery::onClientStatus(const QString &text)
{
    const ClientStatus status = ClientStatusFromText(text);
    // A refused login is handled apart from every other status text.
    if (status == ClientStatus::InvalidLogin) {
        onInvalidLogin();
        return;
    }
    // Status texts from test polling and from fetching statistics are not shown.
    if (status == ClientStatus::TestMessageStatus || status == ClientStatus::StatsRetrieved)
        return;
    changeView([&](DeliveryView &v) { v.status = text; });
    if (m_phase == Phase::Submitting && status == ClientStatus::TransmissionFailed) {
        // The service answered and will not take the job: nothing of it is kept. After
        // any other failure the answer may have been lost, and the files stay for a
        // rerun to send under the same name.
        m_phase = Phase::Refused;
        RemoveJobFiles(m_submittedTransmitPath);
        m_submittedTransmitPath.clear();
        endSubmission();
    } else if (m_phase == Phase::Submitting && status == ClientStatus::Error) {
        endSubmission();
    }
}

void frmEmailDelivery::onInvalidLogin()
{
    // A refused "RetrieveInfo" asks for the statistics again; a refused "Send" goes again.
    const bool wasStats = m_phase == Phase::CheckingAccount;
    // A refused Send leaves the job unanswered, so its files stay in place for another attempt.
    if (m_phase == Phase::Submitting)
        m_phase = Phase::Unanswered;
    // An edit is offered only when email counts as configured, an account and an editor exist, and
    // the editor reports that it changed the account.
    if (hasConfiguredEmail() && m_account && accountEditor() && accountEditor()(*m_account)) {
        Q_EMIT UpdateEmailSettings(m_account.get());
        if (wasStats) {
            QTimer::singleShot(0, this, &frmEmailDelivery::requestStatistics);
        } else {
            // The same job goes again with the edited login; its files are still there.
            m_checkerPrepared = false;
            Show();
            // Logout submits the job still held under its name; Login then clears the job state
            // for any later message.
            QTimer::singleShot(0, this, [this] {
                Logout();
                Login();
            });
        }
        return;
    }
    // When no edit is made, the mailing is canceled and stored.
    setMailingStatus(kStatusCanceled);
    saveMailing();
    closeWindow();
}

void frmEmailDelivery::onShowEmailSettings()
{
    if (m_account && accountEditor() && accountEditor()(*m_account))
        m_account->SaveToAccess();
}

// --- Buttons --------------------------------------------------------------------------

void frmEmailDelivery::PressPause()
{
    // The record loop notices the pause after its current row.
    m_paused = true;
    changeView([](DeliveryView &v) {
        v.pauseEnabled = false;
        v.continueEnabled = true;
    });
}

void frmEmailDelivery::PressContinue()
{
    // Continue also clears m_canceled.
    m_paused = false;
    m_canceled = false;
    changeView([](DeliveryView &v) {
        v.pauseEnabled = true;
        v.continueEnabled = false;
    });
}

void frmEmailDelivery::PressCancel()
{
    // After a test submission the button reads "&Close" and closes without asking.
    if (m_view.cancelCaption == QStringLiteral("&Close")) {
        closeWindow();
        return;
    }
    if (ShowMessage(QStringLiteral("Do you really want to cancel the mailing?"), PromptIcon::Question, PromptButtons::YesNo)
        != PromptAnswer::Yes)
        return;
    Q_EMIT Cancel();
    m_canceled = true;
    // A service account's mailing is marked canceled and any busy client request is aborted; other
    // accounts mark it interrupted.
    if (m_account && m_account->AccountType == kAccountTypeSkyvern) {
        setMailingStatus(kStatusCanceled);
        if (m_client && m_client->IsBusy())
            m_client->CancelOperation();
    } else {
        setMailingStatus(kStatusInterrupted);
    }
    saveMailing();
    // The record loop, when running, finishes the cancel at its next record.
    if (m_phase != Phase::Collecting)
        closeWindow();
}

// --- Test messages --------------------------------------------------------------------

void frmEmailDelivery::SendModalSingleMessage(std::shared_ptr<FollowUpMail> message, const std::shared_ptr<KSTRecord> &record)
{
    // Clearing the mailing makes mailing status and saving do nothing, and the job stays in the
    // memory buffer.
    m_testMode = true;
    m_showSuccess = false;
    m_mailing.reset();
    changeView([](DeliveryView &v) { v.caption = kProgramTitle + QStringLiteral(" - Delivering your test message..."); });
    if (message)
        m_account = GetAccountById(message->EmailAccount);
    // Sending starts after modalStartMs, once the window or the event loop below is running.
    // Logout then submits the one-recipient job.
    QTimer::singleShot(m_intervals.modalStartMs, this, [this, message, record] {
        SendSingleMessage(message, record, QString());
        Logout();
    });
    if (!m_window && windowFactory())
        m_window = windowFactory()(*this);
    if (m_window) {
        m_window->ShowModal();
        return;
    }
    // Without a window the run lasts until the engine closes or the status is known.
    QEventLoop loop;
    connect(this, &frmEmailDelivery::Closed, &loop, &QEventLoop::quit);
    connect(this, &frmEmailDelivery::TestStatusFinal, &loop, &QEventLoop::quit);
    // An engine that has already closed does not enter the wait.
    if (!m_closed)
        loop.exec();
}

void frmEmailDelivery::RetrieveTestMessageStatus()
{
    // The status of the same job ID is requested at once, without waiting for the countdown.
    m_poller.SetRequest(accountCommand(ServiceVerb::TestMessageStatus), m_poller.JobId());
    m_poller.RequestNow();
}

void frmEmailDelivery::onTestStatus(const TestStatus &status)
{
    changeView([&](DeliveryView &v) {
        v.status = status.text;
        v.jobLabel = QStringLiteral("Job ID: ") + status.jobId;
        if (status.namesRecipient)
            v.recipient = status.recipient;
    });
    // A final status ends the wait in a run without a window.
    if (status.final)
        Q_EMIT TestStatusFinal();
}
