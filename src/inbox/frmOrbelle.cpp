#include "inbox/frmOrbelle.h"

#include "config/EmailAccounts.h"
#include "config/FollowUpMail.h"
#include "config/KSTEmailAccount.h"
#include "config/KSTMailing.h"
#include "core/Paths.h"
#include "core/Prompts.h"
#include "core/Settings.h"
#include "delivery/SVXMLCommand.h"
#include "core/ServiceWords.h"
#include "delivery/frmEmailDelivery.h"
#include "delivery/frmTidemark.h"
#include "lists/KSTDataSource.h"
#include "lists/KSTField.h"
#include "lists/QueryText.h"
#include "lists/SuppressionLists.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <cmath>

namespace {

const QString kProcessing = QStringLiteral("Processing follow-up auto responses for: ");
const QString kDone = QStringLiteral("Done.");
const QString kDefaultLog = QStringLiteral("Orbel.log");
const QString kWindowCaption = kProgramTitle + QStringLiteral(" Follow-Up Autoresponder");
// One follow-up run at a time per data folder, so one journal serves them all.
const QString kJournalName = QStringLiteral("followup-job.journal");

// Where a field is among a list's field names, matched as columns are: case-blind.
qsizetype columnNamed(const QStringList &names, const QString &name)
{
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (names[i].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// A stored progress as the run counts it: the whole part of a number; empty, null and
// anything that is no number count as none sent.
int progressOf(const QVariant &stored)
{
    switch (stored.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
        return int(stored.toLongLong());
    default: {
        bool ok = false;
        const double value = FieldValueText(stored).trimmed().toDouble(&ok);
        return ok ? int(std::trunc(value)) : 0;
    }
    }
}

// An unset next date: empty, null, or the table database's zero day.
bool isUnsetDate(const QVariant &value)
{
    return IsEmptyFieldValue(value) || !value.toDateTime().isValid() || value.toDateTime().date() == QDate(1899, 12, 30);
}

} // namespace

frmOrbelle::frmOrbelle(QObject *parent) : AutomaticProcess(parent), m_journal(kJournalName)
{
    for (QTimer *timer : {&Timer1, &TProcessList, &TDeliver, &TLogout})
        timer->setSingleShot(true);
    connect(&Timer1, &QTimer::timeout, this, &frmOrbelle::campaignStep);
    connect(&TProcessList, &QTimer::timeout, this, &frmOrbelle::messageStep);
    connect(&TDeliver, &QTimer::timeout, this, &frmOrbelle::deliverStep);
    connect(&TLogout, &QTimer::timeout, this, &frmOrbelle::logoutStep);
    m_statusText = QStringLiteral("Sending follow-up messages...");
}

frmOrbelle::~frmOrbelle()
{
    closeList();
    discardMailer();
}

QDate frmOrbelle::today() const
{
    return (m_now ? m_now() : QDateTime::currentDateTime()).date();
}

void frmOrbelle::StartProcess()
{
    Q_EMIT printSignal(kProcessing + QStringLiteral("Loading ..."));
    m_statusText = QStringLiteral("Loading...");
    const QDateTime now = m_now ? m_now() : QDateTime::currentDateTime();
    WriteProcessLog(QStringLiteral("Sending follow-up messages on ") + now.toString(QStringLiteral("M/d/yyyy h:mm:ss AP")));
    // A job a former run left unfinished goes first: until it is settled, its records
    // would be selected again.
    if (!resumePendingJob())
        Timer1.start(m_intervals.campaignStepMs);
}

// --- Campaigns ------------------------------------------------------------------------

void frmOrbelle::campaignStep()
{
    if (m_ended || stoppedOnRequest())
        return;
    const qsizetype count = m_campaigns ? m_campaigns->Count() : 0;
    while (m_campaignCursor < count) {
        const auto candidate = m_campaigns->item(m_campaignCursor++);
        if (candidate && takeCampaign(candidate))
            return;
    }
    Q_EMIT printSignal(QStringLiteral("Finished."));
    closeList();
    Q_EMIT hasFinished();
    end();
}

bool frmOrbelle::takeCampaign(const std::shared_ptr<FollowUpList> &candidate)
{
    m_messages = RetrieveSortedFUList(*candidate);
    Q_EMIT printSignal(kProcessing + candidate->ListName);
    if (m_messages.empty() || candidate->DatabaseFile.isEmpty() || candidate->DatabaseTable.isEmpty())
        return false;
    std::shared_ptr<FollowUpList> campaign;
    if (candidate->Package == kPackageOptInVerifier) {
        campaign = PrepareVerifierCampaign(*candidate, *m_campaigns);
    } else if (candidate->Package == kPackageFollowUp && !candidate->NextFollowUp.isEmpty()
               && !candidate->FollowUpProgress.isEmpty() && !candidate->FollowUpAddress.isEmpty()) {
        campaign = candidate;
    }
    if (!campaign)
        return false;

    useCampaign(campaign);
    WriteProcessLog(QStringLiteral("Opening database ") + campaign->DatabaseFile);
    m_messageCursor = 0;
    m_verified = false;
    TProcessList.start(m_intervals.messageStepMs);
    return true;
}

void frmOrbelle::useCampaign(const std::shared_ptr<FollowUpList> &campaign)
{
    m_campaign = campaign;
    discardMailer();
    closeList();
    m_list = std::make_unique<KSTDataSource>();
    m_list->Location = campaign->DatabaseFile;
    m_list->Table = campaign->DatabaseTable;
    m_list->DatabaseType = campaign->DatabaseType;
    m_list->ExtractQueries(campaign->queries);
    m_sourceKind = ChooseListSourceKind(campaign->DatabaseType, campaign->DatabaseFile);
    m_fields = FollowUpFieldsOf(*campaign);
}

// --- Messages -------------------------------------------------------------------------

void frmOrbelle::messageStep()
{
    if (m_ended || stoppedOnRequest())
        return;
    while (m_messageCursor < qsizetype(m_messages.size())) {
        ++m_messageCursor;
        if (!openSelection(today()))
            return;
        if (m_list->Eof() || m_list->RecordCount() == 0) {
            m_list->CloseDatabase();
            continue;
        }
        startMessageRun();
        // One check of the sending account per campaign and run. The job is made while
        // the service checks it, and goes out only once the account is confirmed.
        if (!m_verified && !m_ended)
            verifyAccount();
        return;
    }
    EndCampaign();
}

// Opens the records due for the message at the cursor; false when the campaign or the
// run has ended over it.
bool frmOrbelle::openSelection(const QDate &day)
{
    m_message = m_messages[size_t(m_messageCursor - 1)];
    const QString due = DueConditionText(m_sourceKind, int(m_messageCursor), m_fields, day);
    // A table list's due records open at once, without reading the whole list first;
    // anything amiss is then found the long way, which tells what it is.
    if (m_sourceKind == ListSourceKind::Access && m_list->OpenQuery(m_message->Query, due, m_campaign->DatabasePassword, QString())
        && !progressIsText()) {
        rememberListPassword();
        m_account = GetAccountById(m_message->EmailAccount);
        return true;
    }
    m_list->CloseDatabase();
    if (!m_list->OpenDtb(m_campaign->DatabasePassword)) {
        WriteProcessLog(QStringLiteral("Could not open database '") + m_campaign->DatabaseFile + QStringLiteral("'."));
        EndCampaign();
        return false;
    }
    m_list->InitFollowUpFields(m_fields.progress, m_fields.nextDate);
    rememberListPassword();
    // A progress column of text compares as text: "10" would come before "2" and an
    // empty text would never count as none sent.
    if (progressIsText()) {
        m_list->CloseDatabase();
        Prompts().ask({QStringLiteral("Please change field that contains the follow-up progress in Follow-up autoresponder '")
                           + m_campaign->ListName + QStringLiteral("' to Number format."),
                       PromptIcon::Warning, PromptButtons::Ok, kProductName, std::nullopt});
        EndCampaign();
        return false;
    }
    m_list->CloseDatabase();
    if (!m_list->OpenQuery(m_message->Query, due, QString(), QString())) {
        const bool missingQuery = !m_message->Query.isEmpty() && m_message->Query.compare(kNoQueryName, Qt::CaseInsensitive) != 0
                               && !m_list->DoesQueryNameExist(m_message->Query);
        stopRun(QStringLiteral("205.101: Error "), missingQuery ? 3265 : 3000,
                missingQuery ? QStringLiteral("The query '") + m_message->Query + QStringLiteral("' of the follow-up message '")
                                   + m_message->MsgName + QStringLiteral("' does not exist.")
                             : QStringLiteral("The records due for the follow-up message '") + m_message->MsgName
                                   + QStringLiteral("' could not be selected."));
        return false;
    }
    m_account = GetAccountById(m_message->EmailAccount);
    return true;
}

bool frmOrbelle::progressIsText()
{
    return m_sourceKind == ListSourceKind::Access && m_list->FieldNames().contains(m_fields.progress, Qt::CaseInsensitive)
        && m_list->GetFieldType(m_fields.progress) != QLatin1String("Number");
}

void frmOrbelle::rememberListPassword()
{
    if (m_list->SavePassword()) {
        m_campaign->DatabasePassword = m_list->Password().remove(QStringLiteral("; pwd="));
        m_campaign->SaveToAccess();
    }
}

void frmOrbelle::verifyAccount()
{
    m_mailer->ShowTexts(kWindowCaption, QStringLiteral("Verifying Skyvern Account..."), QString());

    if (mSkyvern)
        mSkyvern->deleteLater();
    mSkyvern = m_clientFactory ? m_clientFactory() : new frmTidemark();
    mSkyvern->setParent(this);
    if (m_account && !m_account->ServerToUse.isEmpty() && mSkyvern->GetServerToUse().isEmpty())
        mSkyvern->SetServerToUse(m_account->ServerToUse);
    connect(mSkyvern, &frmTidemark::Finished, this, &frmOrbelle::onAccountChecked);
    connect(mSkyvern, &frmTidemark::Status, this, &frmOrbelle::onAccountStatus);
    connect(mSkyvern, &frmTidemark::Cancel, this, &frmOrbelle::onCancel);
    SVXMLCommand command;
    command.Command = ServiceVerbText(ServiceVerb::RetrieveInfo);
    if (m_account) {
        command.UserEmailAddress = m_account->EmailAddress;
        command.UserName = m_account->User;
        command.Password = m_account->Password;
    }
    mSkyvern->SubmitCommand(command);
}

void frmOrbelle::onAccountChecked()
{
    if (m_ended || !mSkyvern)
        return;
    if (!m_mailer || m_mailer->GetHasCanceled()) {
        finishRun();
        return;
    }
    const SVXMLResponse response = mSkyvern->GetResponse();
    if (ServiceAnswerFromText(response.ResponseString) != ServiceAnswer::AccountStats) {
        accountCheckFailed(response.ResponseString);
        return;
    }
    const double maxMails = response.MaxMails.toDouble();
    m_allowance = qint64(std::nearbyint(maxMails - response.EmailsSent.toDouble() + maxMails / 2.0));
    m_verified = true;
    if (m_account && !mSkyvern->GetServerToUse().isEmpty() && m_account->ServerToUse != mSkyvern->GetServerToUse()) {
        m_account->ServerToUse = mSkyvern->GetServerToUse();
        m_account->SaveToAccess();
    }
    // A job made before the answer came goes out now.
    if (m_jobMade)
        finishMessageRun();
}

void frmOrbelle::onAccountStatus(const QString &text)
{
    if (m_ended)
        return;
    // The client has told the user already; the run cannot go on without a login.
    const ClientStatus status = ClientStatusFromText(text);
    if (status == ClientStatus::InvalidLogin) {
        setFailed();
        finishRun();
    } else if (status == ClientStatus::Error || status == ClientStatus::TransmissionFailed) {
        // The exchange ended without an answer the client knows.
        const QString answer = mSkyvern ? mSkyvern->GetResponse().ResponseString : QString();
        accountCheckFailed(answer.isEmpty() ? text : answer);
    }
}

void frmOrbelle::accountCheckFailed(const QString &answer)
{
    // The job being made is not sent: no more of it while the box is up.
    TDeliver.stop();
    Prompts().ask({QStringLiteral("Error in frmOrbelle.mSkyvern.Finished: ") + answer, PromptIcon::None, PromptButtons::Ok,
                   QString(), std::nullopt});
    // Nothing can be sent without the account: the run ends here rather than wait.
    setFailed();
    finishRun();
}

// --- One message run --------------------------------------------------------------------

void frmOrbelle::prepareMailer()
{
    newMailer();
    m_mailer->SetFollowUpMessage(QString::number(m_messageCursor) + QStringLiteral(" - ") + m_message->MsgName);
    m_mailer->HideProgressControls();
    m_mailer->SetMailingList(m_campaign);
    // No follow-up mode to switch the engine to: it tells a follow-up job by its mailing,
    // which is made for the run and never stored.
    auto mailing = std::make_shared<KSTMailing>();
    mailing->MailingName = m_message->MsgName;
    mailing->Query = m_message->Query;
    mailing->MsgName = m_message->MsgName;
    mailing->MsgBody = m_message->MsgBody;
    mailing->MsgAttachments = m_message->MsgAttachments;
    mailing->MsgSubject = m_message->MsgSubject;
    mailing->AllowDuplicates = m_campaign->AllowDuplicates;
    mailing->TMKLogfile = m_message->TMKLogfileID;
    mailing->EmailAccount = m_message->EmailAccount;
    mailing->Owner = m_campaign->Identifier;
    m_mailer->SetMailing(mailing);
    m_mailer->SetMessage(m_message);
    m_mailer->ShowTexts(kWindowCaption, QStringLiteral("Sending follow-up autoresponse to:"), QString());
    // The job and the records it advances are on disk before any of it can reach the
    // service.
    m_mailer->SetJobRecorder([this](const PendingJob &job) {
        PendingJob kept = job;
        if (job.stage == PendingJob::Stage::Uploading) {
            StagedRun run;
            run.campaign = m_campaign->Identifier;
            run.message = m_message->ID;
            run.position = int(m_messageCursor);
            run.today = m_today;
            run.records = m_staged;
            kept.ownerData = EncodeStagedRun(run);
        }
        QString error;
        if (m_journal.write(kept, &error))
            return true;
        WriteProcessLog(error);
        return false;
    });
}

void frmOrbelle::startMessageRun()
{
    m_allowance = 0;
    prepareMailer();
    m_mailer->Show();

    // Without its suppression lists the run sends nothing: the delivery engine holds back
    // what they name, and a record it held back still advances.
    bool readable = true;
    for (const SuppressionKind kind : {SuppressionKind::Negative, SuppressionKind::Bounced, SuppressionKind::Unverified}) {
        bool ok = true;
        SuppressionList::Load(m_campaign->ListName, kind, &ok);
        readable = readable && ok;
    }
    if (!readable) {
        m_list->CloseDatabase();
        stopRun(QStringLiteral("205.10: Error "), 3051,
                QStringLiteral("The suppression lists of '") + m_campaign->ListName + QStringLiteral("' could not be read."));
        return;
    }
    m_staged.clear();
    m_staged.reserve(size_t(std::max<qint64>(0, m_list->RecordCount())));
    m_submitted = false;
    m_jobMade = false;
    m_today = today();
    m_list->MoveFirst();
    // Columns are found once; each record is then read in place.
    const QStringList names = m_list->FieldNames();
    m_addressColumn = columnNamed(names, m_campaign->FollowUpAddress.trimmed());
    m_progressColumn = columnNamed(names, m_fields.progress);

    m_recordCounter = 1;
    m_sinceStatus.invalidate();
    TDeliver.start(m_intervals.deliverMs);
}

void frmOrbelle::deliverStep()
{
    if (m_ended)
        return;
    if (!m_mailer || m_mailer->GetHasCanceled()) {
        finishRun();
        return;
    }
    QElapsedTimer slice;
    slice.start();
    while (!m_list->Eof() && !m_canceled) {
        if (stoppedOnRequest())
            return;
        if (!processRecord())
            break;
        m_list->MoveNext();
        ++m_recordCounter;
        // Pending events (the Cancel button, the window) run between slices.
        if (slice.elapsed() >= m_intervals.sliceMs && !m_list->Eof()) {
            TDeliver.start(0);
            return;
        }
    }
    if (!m_ended && !m_canceled)
        finishMessageRun();
}

bool frmOrbelle::processRecord()
{
    const bool showStatus = !m_sinceStatus.isValid() || m_sinceStatus.elapsed() >= m_intervals.recordStatusMs;
    if (showStatus) {
        Q_EMIT printSignal(kProcessing + m_campaign->ListName + QStringLiteral(" Follow-up message ")
                           + QString::number(m_messageCursor) + QStringLiteral(" Record ") + QString::number(m_recordCounter));
        m_sinceStatus.start();
    }
    if (m_addressColumn < 0)
        return false;
    const QString address = m_list->FieldText(m_addressColumn).trimmed();
    if (showStatus)
        m_mailer->ShowTexts(kWindowCaption, QStringLiteral("Sending follow-up autoresponse to:"), address);
    const QVariant readProgress = m_progressColumn < 0 ? QVariant() : m_list->FieldValue(m_progressColumn);
    const int progress = progressOf(readProgress);
    const QVariant storedDate = m_list->Implementation()->GetOrbelNextMailingDate(m_fields.nextDate);
    const int count = int(m_messages.size());
    const QDate now = m_today;

    // A record that never had a date is due after message 1's interval from today.
    QDate nextDate = isUnsetDate(storedDate) ? (m_sourceKind == ListSourceKind::Access ? now.addDays(m_messages.front()->MsgInterval) : now)
                                             : storedDate.toDateTime().date();
    // Only a record waiting for this run's message can be sent it; a contact folder's
    // selection also holds records that are not due yet.
    const bool due = nextDate <= now && progress < count && progress + 1 == m_messageCursor;
    StagedAdvance staged{m_list->GetCurPosition(), readProgress, progress, nextDate, address};
    if (due) {
        // A suppressed address is held back by the delivery engine's check.
        if (!address.isEmpty()) {
            if (m_canceled)
                return false;
            if (!m_mailer->SendCurrentRecord(*m_list)) {
                stopRun(QStringLiteral("210.10: Error "), 3000,
                        QStringLiteral("The follow-up message could not be added to the delivery job."));
                return false;
            }
        }
        const FollowUpStep step = AdvanceFollowUp(m_messages, progress + 1, nextDate, now, m_campaign->RepeatFUSequence);
        staged.progress = step.progress;
        staged.nextDate = step.nextDate;
    }
    m_staged.push_back(std::move(staged));
    return true;
}

void frmOrbelle::finishMessageRun()
{
    m_jobMade = true;
    if (!m_verified)
        return;   // the account check's answer sends it
    m_awaitingJob = true;
    m_submitted = true;
    connect(m_mailer, &frmEmailDelivery::FinishedSV, this, &frmOrbelle::onJobFinished, Qt::UniqueConnection);
    // A delivery engine that closes without FinishedSV gave up (a refused login it
    // could not mend): its records stay as they were and the run ends.
    connect(m_mailer, &frmEmailDelivery::Closed, this, [this] {
        if (m_awaitingJob && !m_ended) {
            m_awaitingJob = false;
            WriteProcessLog(QStringLiteral("Follow-up message ") + QString::number(m_messageCursor) + QStringLiteral(" of '")
                            + m_campaign->ListName + QStringLiteral("' was not submitted; its records were left as they were."));
            setFailed();
            finishRun();
        }
    });
    m_mailer->Logout();
    if (!m_ended) {
        Q_EMIT printSignal(kDone);
        Q_EMIT hasFinished();
    }
}

void frmOrbelle::onJobFinished()
{
    if (!m_awaitingJob || m_ended)
        return;
    m_awaitingJob = false;
    const QString job = QStringLiteral("The job of follow-up message ") + QString::number(m_messageCursor) + QStringLiteral(" of '")
                      + m_campaign->ListName + QStringLiteral("' ");
    if (m_mailer && m_mailer->JobAccepted()) {
        if (!writeStagedRecords()) {
            // The journal keeps them: the next run writes them before anything else.
            setFailed();
            finishRun();
            return;
        }
        m_journal.remove();
    } else if (m_mailer && m_mailer->JobRefused()) {
        m_journal.remove();
        WriteProcessLog(job + QStringLiteral("was not accepted; its records were left as they were."));
        setFailed();
    } else {
        // The service may hold the job: the next run asks before it selects anything.
        WriteProcessLog(job + QStringLiteral("got no answer from the service; the next run asks after it."));
        setFailed();
        finishRun();
        return;
    }
    m_staged.clear();
    m_list->CloseDatabase();
    if (m_mailer)
        m_mailer->ResetSkyvernServer();
    TProcessList.start(m_intervals.messageStepMs);
}

// Advances the records of an accepted job, all in one transaction; a record whose
// progress another run changed meanwhile keeps that run's values. False when nothing
// could be written.
bool frmOrbelle::writeStagedRecords()
{
    // Most records of a run share their next date; a local date-time costs a time-zone
    // lookup to make.
    QHash<QDate, QDateTime> dates;
    const QStringList fields{m_fields.progress, m_fields.nextDate};
    // Saved a slice at a time, so that the changes of a large run are never all made at once.
    constexpr size_t kChangesPerSave = 4096;
    std::vector<EntryChange> changes;
    changes.reserve(std::min(m_staged.size(), kChangesPerSave));
    qint64 conflicts = 0;
    m_list->BeginChanges();
    for (size_t i = 0; i < m_staged.size(); ++i) {
        const StagedAdvance &staged = m_staged[i];
        auto date = dates.constFind(staged.nextDate);
        if (date == dates.constEnd())
            date = dates.insert(staged.nextDate, staged.nextDate.startOfDay());
        changes.push_back(EntryChange{staged.position, staged.readProgress, {int(qint16(staged.progress)), *date}});
        if (changes.size() == kChangesPerSave || i + 1 == m_staged.size()) {
            conflicts += m_list->SaveEntriesIfUnchanged(fields, m_fields.progress, changes);
            changes.clear();
        }
    }
    if (!m_list->CommitChanges()) {
        WriteProcessLog(QStringLiteral("The records of follow-up message ") + QString::number(m_messageCursor) + QStringLiteral(" of '")
                        + m_campaign->ListName + QStringLiteral("' could not be advanced."));
        return false;
    }
    if (conflicts > 0)
        WriteProcessLog(QString::number(conflicts) + QStringLiteral(" records of '") + m_campaign->ListName
                        + QStringLiteral("' were advanced by another run meanwhile and were left as they were."));
    return true;
}

// --- A former run's job -----------------------------------------------------------------

bool frmOrbelle::resumePendingJob()
{
    const std::optional<PendingJob> pending = m_journal.read();
    if (!pending)
        return false;
    // Recipients still being written: nothing of that job reached the service.
    if (pending->stage == PendingJob::Stage::Collecting) {
        m_journal.discard();
        return false;
    }
    const std::optional<StagedRun> run = DecodeStagedRun(pending->ownerData);
    std::shared_ptr<FollowUpList> campaign;
    for (qsizetype i = 0; run && m_campaigns && i < m_campaigns->Count() && !campaign; ++i) {
        const auto candidate = m_campaigns->item(i);
        if (candidate && candidate->Identifier == run->campaign)
            campaign = candidate->Package == kPackageOptInVerifier ? PrepareVerifierCampaign(*candidate, *m_campaigns) : candidate;
    }
    const auto messages = campaign ? RetrieveSortedFUList(*campaign) : std::vector<std::shared_ptr<FollowUpMail>>();
    if (!run || !campaign || run->position < 1 || size_t(run->position) > messages.size()
        || messages[size_t(run->position - 1)]->ID != run->message) {
        // Its campaign or message is gone: no record is left to advance.
        WriteProcessLog(QStringLiteral("A follow-up job of a former run belongs to no campaign any more and was dropped."));
        m_journal.discard();
        return false;
    }
    useCampaign(campaign);
    m_messages = messages;
    m_messageCursor = run->position;
    m_message = m_messages[size_t(m_messageCursor - 1)];
    m_account = GetAccountById(m_message->EmailAccount);
    m_today = run->today;
    m_staged = run->records;
    prepareMailer();
    m_mailer->SetJobRecorder(nullptr);
    m_submitted = true;
    m_awaitingJob = true;
    connect(m_mailer, &frmEmailDelivery::FinishedSV, this, &frmOrbelle::onResumedJobFinished, Qt::UniqueConnection);
    connect(m_mailer, &frmEmailDelivery::Closed, this, [this] {
        if (m_awaitingJob && !m_ended) {
            m_awaitingJob = false;
            setFailed();
            finishRun();
        }
    });
    Q_EMIT printSignal(kProcessing + m_campaign->ListName + QStringLiteral(" Follow-up message ")
                       + QString::number(m_messageCursor) + QStringLiteral(" (the job of a former run)"));
    m_mailer->ResubmitJob(*pending);
    return true;
}

void frmOrbelle::onResumedJobFinished()
{
    if (!m_awaitingJob || m_ended)
        return;
    m_awaitingJob = false;
    const QString job = QStringLiteral("The job of follow-up message ") + QString::number(m_messageCursor) + QStringLiteral(" of '")
                      + m_campaign->ListName + QStringLiteral("' from a former run ");
    if (m_mailer && m_mailer->JobAccepted()) {
        // The selection is made again as that run made it. Records no longer in their
        // places were advanced before that run ended.
        if (!openSelection(m_today)) {
            if (!m_ended) {
                setFailed();
                finishRun();
            }
            return;
        }
        if (stagedRecordsInPlace() && !writeStagedRecords()) {
            setFailed();
            finishRun();
            return;
        }
        m_journal.remove();
    } else if (m_mailer && m_mailer->JobRefused()) {
        m_journal.remove();
        WriteProcessLog(job + QStringLiteral("was not accepted; its records were left as they were."));
    } else {
        WriteProcessLog(job + QStringLiteral("got no answer from the service; the next run asks after it."));
        setFailed();
        finishRun();
        return;
    }
    m_staged.clear();
    closeList();
    discardMailer();
    m_campaign.reset();
    m_messageCursor = 0;
    Timer1.start(m_intervals.campaignStepMs);
}

bool frmOrbelle::stagedRecordsInPlace()
{
    const qint64 count = m_list->RecordCount();
    const qsizetype addressColumn = columnNamed(m_list->FieldNames(), m_campaign->FollowUpAddress.trimmed());
    for (const StagedAdvance &staged : m_staged) {
        if (staged.position < 1 || staged.position > count)
            return false;
        m_list->MoveTo(staged.position - 1);
        if (m_list->Eof() || (addressColumn >= 0 ? m_list->FieldText(addressColumn).trimmed() : QString()) != staged.address)
            return false;
    }
    return true;
}

// --- Ends -----------------------------------------------------------------------------

void frmOrbelle::EndCampaign()
{
    closeList();
    TProcessList.stop();
    TLogout.start(m_intervals.logoutMs);
}

void frmOrbelle::logoutStep()
{
    if (m_ended)
        return;
    Timer1.start(m_intervals.campaignStepMs);
    discardMailer();
}

void frmOrbelle::RequestStop()
{
    m_stopRequested = true;
}

bool frmOrbelle::stoppedOnRequest()
{
    if (!m_stopRequested)
        return false;
    onCancel();
    return true;
}

void frmOrbelle::onCancel()
{
    if (m_ended)
        return;
    closeList();
    Q_EMIT printSignal(QStringLiteral("Interrupted"));
    m_canceled = true;
    finishRun();
}

void frmOrbelle::finishRun()
{
    closeList();
    Q_EMIT printSignal(kDone);
    Q_EMIT hasFinished();
    end();
}

void frmOrbelle::stopRun(const QString &stage, int number, const QString &description)
{
    Prompts().ask({stage + QString::number(number) + (stage.startsWith(QLatin1String("211.")) ? QStringLiteral(" : ") : QStringLiteral(": "))
                       + description + QStringLiteral("\n\r in Module frmOrbelle. Process stopped."),
                   PromptIcon::Warning, PromptButtons::Ok, kProgramTitle, std::nullopt});
    closeList();
    setFailed();
    end();
}

void frmOrbelle::end()
{
    if (m_ended)
        return;
    m_ended = true;
    for (QTimer *timer : {&Timer1, &TProcessList, &TDeliver, &TLogout})
        timer->stop();
    discardMailer();
    Q_EMIT processEnded();
}

void frmOrbelle::newMailer()
{
    discardMailer();
    m_mailer = new frmEmailDelivery(this);
    if (m_clientFactory)
        m_mailer->SetServiceClientFactory(m_clientFactory);
    connect(m_mailer, &frmEmailDelivery::Cancel, this, &frmOrbelle::onCancel);
}

void frmOrbelle::discardMailer()
{
    if (!m_mailer)
        return;
    m_mailer->disconnect(this);
    // A job that was never submitted leaves nothing behind; a submitted one that was
    // refused keeps its files, as every refused mailing does.
    if (!m_submitted) {
        const QString transmitFile = m_mailer->TransmitFilePath();
        m_mailer->ResetSkyvernServer();
        if (!transmitFile.isEmpty())
            QFile::remove(transmitFile);
        if (const auto pending = m_journal.read(); pending && pending->stage == PendingJob::Stage::Collecting)
            m_journal.discard();
    }
    m_mailer->deleteLater();
    m_mailer = nullptr;
}

void frmOrbelle::closeList()
{
    if (m_list)
        m_list->CloseDatabase();
}

void frmOrbelle::WriteProcessLog(const QString &text, const QString &fileName)
{
    QFile log(QDir(GetInstallationPath()).filePath(fileName.isEmpty() ? kDefaultLog : fileName));
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    log.write((QLatin1Char('"') + text + QStringLiteral("\"\r\n")).toLocal8Bit());
}
