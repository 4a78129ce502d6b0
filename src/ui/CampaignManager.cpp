/*
 * Implements the campaign manager's logic apart from its widgets. It covers name checks, the
 * sorted list of campaigns to show, renaming and deleting, the step-by-step creation flow driven
 * by a CampaignCreationView, checks before sending, and adding follow-up columns to a campaign's
 * list. It also builds the panel's texts and record count, stores window geometry in twips in the
 * settings, and loads or exports configuration files. Every function works on the
 * CampaignCollection it is given and on settings under kProductName. The quiet record count
 * briefly swaps the global prompt handler and restores it on return.
 */
#include "ui/CampaignManager.h"

#include "config/AccessConfiguration.h"
#include "config/CampaignStore.h"
#include "config/ConfigDatabase.h"
#include "config/EmailAccountStore.h"
#include "config/EmailAccounts.h"
#include "config/KSTEmailAccount.h"
#include "core/ErrorReport.h"
#include "core/Paths.h"
#include "core/Prompts.h"
#include "core/RunLock.h"
#include "core/Settings.h"
#include "lists/AddressListSetup.h"
#include "lists/KSTDataSource.h"
#include "lists/SuppressionLists.h"
#include "tabledb/FieldTypes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

// Section holding the window's Height, Width and Maximized keys.
const QString kSettingsSection = QStringLiteral("Settings");
// Section holding the current Configuration path and the DefDtbDir start folder.
const QString kMainSection = QStringLiteral("Main");

// Answers every prompt safely and shows nothing: for the panel's periodic look at a
// list, which must not raise a box every two seconds.
class QuietPrompts : public UserPrompts
{
public:
    // Returns whatever SafeAnswer picks for the request without showing anything to the user.
    PromptAnswer ask(const PromptRequest &request) override { return SafeAnswer(request); }
    // Always declines input, so any input request reads to the caller as cancelled.
    std::optional<QString> input(const InputRequest &) override { return std::nullopt; }
};

// Swaps the global prompt handler for the lifetime of a scope. The constructor remembers the
// handler returned by Prompts() and installs the given one; the destructor puts the old one back,
// even on an early return. The given handler must outlive the scope. Copying is deleted so the
// restore happens exactly once.
class ScopedPrompts
{
public:
    explicit ScopedPrompts(UserPrompts &prompts) : m_previous(&Prompts()) { SetPrompts(&prompts); }
    ~ScopedPrompts() { SetPrompts(m_previous); }
    ScopedPrompts(const ScopedPrompts &) = delete;
    ScopedPrompts &operator=(const ScopedPrompts &) = delete;

private:
    UserPrompts *m_previous;
};

// Defaults to a warning with only an OK button, so most messages need just the text.
PromptAnswer showText(const QString &text, PromptIcon icon = PromptIcon::Warning,
                      PromptButtons buttons = PromptButtons::Ok)
{
    return ShowMessage(text, icon, buttons);
}

} // namespace

// --- names -----------------------------------------------------------------------

std::shared_ptr<FollowUpList> FindCampaignByName(const CampaignCollection &campaigns, const QString &name,
                                                 const FollowUpList *except)
{
    // Linear scan with an exact, case-sensitive comparison that returns the first match. The
    // except pointer lets a campaign being renamed keep its own name without clashing with itself.
    for (const auto &campaign : campaigns)
        if (campaign.get() != except && campaign->ListName == name)
            return campaign;
    return nullptr;
}

QString ProposeCampaignName(const CampaignCollection &campaigns)
{
    QString name = kNewCampaignName;
    // Tries kNewCampaignName, then kNewCampaignName1, kNewCampaignName2 and so on; if the base
    // name and the base name plus 1 are taken, the result is the base name plus 2.
    for (int number = 1; FindCampaignByName(campaigns, name); ++number)
        name = kNewCampaignName + QString::number(number);
    return name;
}

CampaignNameProblem CheckCampaignName(const CampaignCollection &campaigns, const QString &name,
                                      const FollowUpList *except)
{
    // Checks run in this order, so a blank name is reported as Empty even though it would also
    // fail the later checks. Only this check trims; callers trim before passing a name.
    if (name.trimmed().isEmpty())
        return CampaignNameProblem::Empty;
    // A name is Unsafe whenever CampaignFilePart would change it, meaning it cannot be used
    // verbatim as part of a file name.
    if (CampaignFilePart(name) != name)
        return CampaignNameProblem::Unsafe;
    // Duplicate compares against every campaign except the one passed as except.
    if (FindCampaignByName(campaigns, name, except))
        return CampaignNameProblem::Duplicate;
    return CampaignNameProblem::None;
}

QString CampaignNameProblemText(CampaignNameProblem problem, const QString &name)
{
    switch (problem) {
    case CampaignNameProblem::None:
        return QString();
    case CampaignNameProblem::Empty:
        return QStringLiteral("Please enter a name for the campaign.");
    case CampaignNameProblem::Duplicate:
        return QStringLiteral("A campaign with the Name '") + name + QStringLiteral("' already exists. Please choose a different name.");
    case CampaignNameProblem::Unsafe:
        return QStringLiteral("The name '") + name
            + QStringLiteral("' cannot be used for a campaign. Please choose a name without \"..\", control characters "
                             "or any of / \\ : * ? \" < > |");
    }
    // Reached only for an enum value outside the listed cases.
    return QString();
}

// --- the tree and the choosers ---------------------------------------------------

bool IsKnownPackage(const QString &package)
{
    return package == kPackageFollowUp || package == kPackageAnnouncement || package == kPackageOptInVerifier;
}

bool IsShownCampaign(const FollowUpList &campaign)
{
    // Opt-in verifier campaigns stay in the collection but are never listed.
    return campaign.Package != kPackageOptInVerifier;
}

QList<std::shared_ptr<FollowUpList>> ShownCampaigns(const CampaignCollection &campaigns)
{
    QList<std::shared_ptr<FollowUpList>> shown;
    for (const auto &campaign : campaigns)
        if (IsShownCampaign(*campaign))
            shown << campaign;
    // A stable sort with locale-aware ordering, so names that compare equal keep their order in
    // the collection.
    std::stable_sort(shown.begin(), shown.end(), [](const auto &a, const auto &b) {
        return QString::localeAwareCompare(a->ListName, b->ListName) < 0;
    });
    return shown;
}

// --- rename and delete -----------------------------------------------------------

bool MoveSuppressionLists(const QString &oldName, const QString &newName, QString *error)
{
    // Each kind is handled on its own. The function stops at the first failure, leaving kinds
    // handled earlier already moved.
    for (const SuppressionKind kind : {SuppressionKind::Negative, SuppressionKind::Bounced, SuppressionKind::Unverified}) {
        const QString from = SuppressionListPath(oldName, kind);
        const QString to = SuppressionListPath(newName, kind);
        // Nothing is done when both names map to the same path or there is no file under the old
        // name.
        if (from == to || !QFile::exists(from))
            continue;
        // No file under the new name yet, so a plain rename moves the whole list.
        if (!QFile::exists(to)) {
            QFile source(from);
            if (!source.rename(to)) {
                if (error)
                    *error = source.errorString();
                return false;
            }
            continue;
        }
        // Entries of both stay: dropping either would mail someone who asked not to be.
        QFile source(from);
        QFile target(to);
        // Both files exist, so the old file's entries are appended to the new one. The target is
        // opened read-write because its contents are read first.
        if (!source.open(QIODevice::ReadOnly) || !target.open(QIODevice::ReadWrite)) {
            if (error)
                *error = source.isOpen() ? target.errorString() : source.errorString();
            return false;
        }
        const QByteArray moved = source.readAll();
        // readAll leaves the target's position at its end, so the writes below append to it.
        const QByteArray kept = target.readAll();
        // Adds a line break when the kept text ends mid-line, so the first moved entry starts on
        // its own line.
        if (!kept.isEmpty() && !kept.endsWith('\n'))
            target.write("\r\n");
        if (target.write(moved) != moved.size() || !target.flush()) {
            if (error)
                *error = target.errorString();
            return false;
        }
        target.close();
        source.close();
        // The old file is removed only after the append has fully written and flushed.
        source.remove();
    }
    return true;
}

bool RenameCampaign(CampaignCollection &campaigns, FollowUpList &campaign)
{
    // Each failed attempt is offered again as the next proposal, so the user can correct it rather
    // than retype it.
    QString proposed = campaign.ListName;
    for (;;) {
        const std::optional<QString> answer = Prompts().input({QStringLiteral("Please enter a new name:"), kProductName, proposed});
        if (!answer)
            return false;
        const QString name = answer->trimmed();
        // A blank or unchanged name is treated as a cancel and returns false without any message.
        if (name.isEmpty() || name == campaign.ListName)
            return false;
        const CampaignNameProblem problem = CheckCampaignName(campaigns, name, &campaign);
        if (problem == CampaignNameProblem::None) {
            const QString oldName = campaign.ListName;
            QString error;
            // Suppression files are moved before anything on the campaign changes, so a failed
            // move leaves the campaign as it was.
            if (!MoveSuppressionLists(oldName, name, &error)) {
                ReportError(ErrorPrefix(14023), {75, error});
                return false;
            }
            campaign.ListName = name;
            // If saving fails, the old name is restored and the files are moved back; errors from
            // moving them back are ignored.
            if (!campaign.SaveToAccess()) {
                campaign.ListName = oldName;
                MoveSuppressionLists(name, oldName);
                return false;
            }
            return true;
        }
        showText(CampaignNameProblemText(problem, name));
        proposed = name;
    }
}

bool DeleteCampaign(CampaignCollection &campaigns, const QString &key)
{
    // An unknown key returns false without asking anything.
    const auto campaign = campaigns.item(key);
    if (!campaign)
        return false;
    if (showText(QStringLiteral("Are you sure you want to delete the campaign '") + campaign->ListName + QStringLiteral("' ?"),
                 PromptIcon::Question, PromptButtons::YesNo)
        != PromptAnswer::Yes)
        return false;
    // The campaign leaves the collection only after its stored copy has been deleted.
    if (!campaign->DeleteFromAccess())
        return false;
    campaigns.Remove(key);
    return true;
}

// --- creation --------------------------------------------------------------------

QStringList DefaultListFields()
{
    // Each default field is its name followed by a separator character and the type Text.
    const QString text = QChar(0x00B1) + QStringLiteral("Text");
    return {QStringLiteral("EmailAddress") + text, QStringLiteral("FirstName") + text, QStringLiteral("LastName") + text};
}

std::shared_ptr<FollowUpList> CreateCampaign(CampaignCollection &campaigns, CampaignCreationView &view)
{
    // The outer loop starts again from the name prompt when the saved campaign's key is already in
    // the collection.
    for (;;) {
        QString proposed = ProposeCampaignName(campaigns);
        QString name;
        for (;;) {
            const std::optional<QString> answer = Prompts().input(
                {QStringLiteral("Please enter a name for the new campaign:"), kProductName, proposed});
            if (!answer)
                return nullptr;
            name = answer->trimmed();
            const CampaignNameProblem problem = CheckCampaignName(campaigns, name);
            if (problem == CampaignNameProblem::None)
                break;
            showText(CampaignNameProblemText(problem, name));
            // A blank answer keeps the previous proposal instead of filling the prompt with
            // nothing.
            proposed = name.isEmpty() ? proposed : name;
        }

        // The new campaign is not in the collection until Add near the end, so cancelling at any
        // step leaves the collection unchanged.
        auto campaign = FollowUpList::NewCampaign(name);
        switch (view.ChooseContactSource(name)) {
        case CampaignCreationView::ContactSource::Cancelled:
            return nullptr;
        case CampaignCreationView::ContactSource::NewList: {
            const std::optional<QStringList> fields = view.EditFields(DefaultListFields());
            if (!fields)
                return nullptr;
            if (!CreateDefaultAddressList(*campaign, *fields))
                return nullptr;
            break;
        }
        case CampaignCreationView::ContactSource::ExistingData:
            if (!view.ChooseExistingData(*campaign))
                return nullptr;
            break;
        }

        // If the view's confirmation is declined, the user is asked whether to cancel. Answering
        // No continues on to save anyway.
        if (!view.ConfirmCreation(*campaign)
            && showText(QStringLiteral("Do you really want to cancel the creation of '") + name + QStringLiteral("'?"),
                        PromptIcon::Question, PromptButtons::YesNo)
                == PromptAnswer::Yes)
            return nullptr;

        // The campaign is saved before its key is checked against the collection.
        if (!campaign->SaveToAccess())
            return nullptr;
        const QString key = CampaignKey(campaign->Identifier);
        if (campaigns.Contains(key)) {
            showText(QStringLiteral("The campaign '") + name + QStringLiteral("' already exists. Please choose a different name"));
            continue;
        }
        // Parent is set before Add so the added campaign points back to the collection that holds
        // it.
        campaign->Parent = &campaigns;
        campaigns.Add(campaign, key);
        return campaign;
    }
}

// --- sending and follow-ups ------------------------------------------------------

std::optional<QString> SendMessageProblem(const FollowUpList &campaign)
{
    // Checks run in order and only the first missing setting is reported.
    if (campaign.FollowUpAddress.isEmpty())
        return QStringLiteral("Please select the field that contains the email address before sending a mailing.");
    if (campaign.DatabaseFile.isEmpty())
        return QStringLiteral("You have not selected a data source. Please click on 'Browse...' and choose a database "
                              "table before sending a mailing.");
    if (campaign.DatabaseTable.isEmpty())
        return QStringLiteral("You have not selected a database table. Please click on 'Browse...' and choose a database "
                              "table before sending a mailing.");
    return std::nullopt;
}

bool CheckCampaignForSending(const FollowUpList &campaign)
{
    if (const auto problem = SendMessageProblem(campaign)) {
        showText(*problem);
        return false;
    }
    return true;
}

bool HasDeliveryServiceAccount()
{
    // True as soon as any account has the type kAccountTypeSkyvern.
    for (const auto &account : AllEmailAccounts())
        if (account->AccountType == kAccountTypeSkyvern)
            return true;
    return false;
}

QString UniqueFieldName(const QString &base, const QStringList &columns)
{
    // Compares case-insensitively. For example, with columns "Progress" and "progress1", the base
    // "Progress" gives "Progress2".
    const auto taken = [&columns](const QString &name) { return columns.contains(name, Qt::CaseInsensitive); };
    QString name = base;
    for (int number = 1; taken(name); ++number)
        name = base + QString::number(number);
    return name;
}

bool HasFollowUpFields(const FollowUpList &campaign)
{
    // Both follow-up columns must be named for the campaign to count as having them.
    return !campaign.FollowUpProgress.isEmpty() && !campaign.NextFollowUp.isEmpty();
}

bool CreateFollowUpFields(FollowUpList &campaign)
{
    KSTDataSource list;
    list.Location = campaign.DatabaseFile;
    list.Table = campaign.DatabaseTable;
    list.DatabaseType = campaign.DatabaseType;
    if (!list.OpenDtb(campaign.DatabasePassword))
        return false;
    QStringList columns = list.FieldNames();
    // Falls back to the campaign's stored column list when the source reports no column names.
    if (columns.isEmpty())
        columns = campaign.DatabaseTableList;
    const QString progress = UniqueFieldName(kProgressFieldName, columns);
    // The progress name is added to the list before choosing the date name, so the two can never
    // clash.
    columns << progress;
    const QString nextDate = UniqueFieldName(kNextDateFieldName, columns);
    // The date column is created only if the progress column was; the database is closed in either
    // case.
    const bool created = list.CreateField(progress, FieldType::Integer) && list.CreateField(nextDate, FieldType::Date);
    list.CloseDatabase();
    if (!created)
        return false;
    // The campaign records the columns only after both exist, then saves itself.
    campaign.FollowUpProgress = progress;
    campaign.NextFollowUp = nextDate;
    campaign.DatabaseTableList << progress << nextDate;
    return campaign.SaveToAccess();
}

// --- the campaign panel ----------------------------------------------------------

QString ShortenedPath(const QString &path, int maxLength)
{
    // Worked example: a 60-character path with maxLength 40 and the file name "report.mdb" (10
    // characters) gives head = max(3, 40-10-4) = 26. Since 10+7 < 40, the result is the first 26
    // characters, "...", the separator and the name, 40 characters in all. With a 35-character
    // name, 42 >= 40, so the result is "..." plus the last 37 characters.
    if (path.size() <= maxLength)
        return path;
    const QString name = FileNameOfPath(path);
    const qsizetype head = std::max<qsizetype>(3, maxLength - name.size() - 4);
    if (name.size() + 7 >= maxLength)
        return QStringLiteral("...") + path.right(maxLength - 3);
    return path.left(head) + QStringLiteral("...") + QDir::separator() + name;
}

CampaignPanelTexts PanelTexts(const FollowUpList &campaign, std::optional<qint64> recordCount)
{
    CampaignPanelTexts texts;
    texts.heading = campaign.ListName;
    // Mailings count the campaign's mMailings; follow-ups count the campaign's own items.
    texts.mailings = QStringLiteral("(") + QString::number(campaign.mMailings.Count()) + QStringLiteral(" items)");
    texts.followUps = QStringLiteral("(") + QString::number(campaign.Count()) + QStringLiteral(" items)");
    QString table = campaign.DatabaseTable;
    // Outlook tables are shown with each QChar(0x0001) separator turned into '/'. Act tables show
    // only the part after the first separator. All other kinds show the table as stored.
    const ListSourceKind kind = ChooseListSourceKind(campaign.DatabaseType, campaign.DatabaseFile);
    if (kind == ListSourceKind::Outlook) {
        table.replace(QChar(0x0001), QLatin1Char('/'));
        texts.file = QStringLiteral("Location: Microsoft Outlook");
    } else {
        if (kind == ListSourceKind::Act) {
            const qsizetype separator = table.indexOf(QChar(0x0001));
            if (separator >= 0)
                table = table.mid(separator + 1);
        }
        texts.file = QStringLiteral("File: ") + ShortenedPath(ExpandMyPath(campaign.DatabaseFile));
    }
    texts.table = QStringLiteral("Table: ") + table;
    // When the count is unknown, the records text keeps its default.
    if (recordCount)
        texts.records = QStringLiteral("(") + QString::number(*recordCount) + QStringLiteral(" records)");
    return texts;
}

std::optional<qint64> CountListRecords(const FollowUpList &campaign)
{
    // Returns no count when the list has no file or table, or when it fails to open.
    if (campaign.DatabaseFile.isEmpty() || campaign.DatabaseTable.isEmpty())
        return std::nullopt;
    // Quiet prompts cover opening and counting so a failing list raises no box on each periodic
    // refresh; the previous handler returns at scope end.
    QuietPrompts quiet;
    ScopedPrompts scope(quiet);
    KSTDataSource list;
    list.Location = campaign.DatabaseFile;
    list.Table = campaign.DatabaseTable;
    list.DatabaseType = campaign.DatabaseType;
    // The campaign's queries are handed to the source before it opens.
    list.ExtractQueries(campaign.queries);
    if (!list.OpenDtb(campaign.DatabasePassword))
        return std::nullopt;
    const qint64 count = list.RecordCount();
    list.CloseDatabase();
    return count;
}

// --- window geometry -------------------------------------------------------------

int PixelsToTwips(int pixels, int dotsPerInch)
{
    // Rounds to the nearest twip by adding half the divisor before integer division. The product
    // is computed in long long so large pixel counts cannot overflow int. A zero or negative DPI
    // gives 0.
    return dotsPerInch > 0 ? static_cast<int>((static_cast<long long>(pixels) * kTwipsPerInch + dotsPerInch / 2) / dotsPerInch) : 0;
}

int TwipsToPixels(int twips, int dotsPerInch)
{
    // Same half-divisor rounding the other way; the divisor is the constant kTwipsPerInch, so no
    // guard is needed here.
    return static_cast<int>((static_cast<long long>(twips) * dotsPerInch + kTwipsPerInch / 2) / kTwipsPerInch);
}

WindowGeometry RestoredGeometry(const QString &maximized, const QString &height, const QString &width,
                                int screenHeightTwips)
{
    WindowGeometry geometry;
    // A stored Maximized of exactly "True" wins over any stored size.
    if (maximized == QLatin1String("True")) {
        geometry.maximized = true;
        return geometry;
    }
    const long long storedHeight = WholeNumberOf(height);
    const long long storedWidth = WholeNumberOf(width);
    // A size counts as stored only when its parsed value is positive.
    const bool stored = storedHeight > 0 || storedWidth > 0;
    if (!stored) {
        // With no stored size, a screen of 9000 twips or less opens maximized; a taller one gets
        // 9500 by 11000 twips.
        if (screenHeightTwips <= 9000) {
            geometry.maximized = true;
            return geometry;
        }
        geometry.heightTwips = 9500;
        geometry.widthTwips = 11000;
        return geometry;
    }
    // A size missing on one side takes that side's default. For example, Height "7000" and an
    // empty Width give 7000 by 11000. Both values are clamped to 1..1000000.
    geometry.heightTwips = static_cast<int>(std::clamp<long long>(storedHeight > 0 ? storedHeight : 9500, 1, 1000000));
    geometry.widthTwips = static_cast<int>(std::clamp<long long>(storedWidth > 0 ? storedWidth : 11000, 1, 1000000));
    return geometry;
}

WindowGeometry StoredWindowGeometry(int screenHeightTwips)
{
    return RestoredGeometry(GetSetting(kProductName, kSettingsSection, QStringLiteral("Maximized")),
                            GetSetting(kProductName, kSettingsSection, QStringLiteral("Height")),
                            GetSetting(kProductName, kSettingsSection, QStringLiteral("Width")), screenHeightTwips);
}

void StoreWindowSize(int heightTwips, int widthTwips)
{
    SaveSetting(kProductName, kSettingsSection, QStringLiteral("Height"), QString::number(heightTwips));
    SaveSetting(kProductName, kSettingsSection, QStringLiteral("Width"), QString::number(widthTwips));
}

void StoreWindowMaximized(bool maximized)
{
    // "True" here is the exact string RestoredGeometry looks for; any other stored value counts as
    // not maximized.
    SaveSetting(kProductName, kSettingsSection, QStringLiteral("Maximized"),
                maximized ? QStringLiteral("True") : QStringLiteral("False"));
}

// --- configuration files ---------------------------------------------------------

bool IsUsableConfigurationName(const QString &path)
{
    const QString name = FileNameOfPath(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Requires a dot that is not the first character and no '*'. So "a.stb" passes, while ".stb"
    // and "*.stb" fail.
    return dot > 0 && !name.contains(QLatin1Char('*'));
}

QString ConfigurationStartFolder()
{
    const QString folder = GetSetting(kProductName, kMainSection, QStringLiteral("DefDtbDir"));
    // An unset DefDtbDir falls back to DataFolder().
    return folder.isEmpty() ? DataFolder() : folder;
}

void LoadConfigurationFile(CampaignCollection &campaigns, const QString &path)
{
    // The configuration in use is read before it is overwritten, so it can be loaded again if the
    // new file is refused.
    const QString previous = GetSetting(kProductName, kMainSection, QStringLiteral("Configuration"));
    SaveSetting(kProductName, kMainSection, QStringLiteral("Configuration"), path);
    SaveSetting(kProductName, kMainSection, QStringLiteral("DefDtbDir"), FolderOfPath(path));
    // Campaigns are cleared before each load, so a configuration never mixes with the one before
    // it.
    campaigns.Clear();
    CampaignConfiguration configuration(campaigns);
    LoadConfiguration(configuration);
    // An older text or Access configuration that could not be converted stays named (the
    // user was told why); the configuration that was in use before is taken up again.
    const bool refused = (path.endsWith(QLatin1String(".stc"), Qt::CaseInsensitive) || IsAccessConfiguration(path))
        && GetSetting(kProductName, kMainSection, QStringLiteral("Configuration")) == path;
    // The earlier configuration is reloaded only if one existed and differs from the refused path.
    // DefDtbDir keeps pointing at the refused file's folder.
    if (refused && !previous.isEmpty() && previous != path) {
        SaveSetting(kProductName, kMainSection, QStringLiteral("Configuration"), previous);
        campaigns.Clear();
        CampaignConfiguration again(campaigns);
        LoadConfiguration(again);
    }
    // Email accounts are set up from the campaigns only when none exist after loading.
    if (AllEmailAccounts().isEmpty())
        InitEmailAccounts(campaigns);
}

QString ExportConfiguration(CampaignCollection &campaigns, const QString &path)
{
    QString target = path;
    // A ".stc" name is turned into ".stb" before WithDatabaseExtension settles the final
    // extension.
    if (target.endsWith(QLatin1String(".stc"), Qt::CaseInsensitive))
        target = target.left(target.size() - 4) + QStringLiteral(".stb");
    target = WithDatabaseExtension(target);
    // Made empty and the user's alone before the database writes a byte into it.
    QFile::remove(target);
    {
        QFile file(target);
        // NewOnly makes the open fail if a file is still there, for example when the removal above
        // failed. The new file gets owner-only read and write permissions.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            ReportError(ErrorPrefix(14030), {75, file.errorString()});
            return QString();
        }
    }
    CampaignConfiguration configuration(campaigns);
    SaveConfigurationToDatabase(&configuration, target);
    SaveSetting(kProductName, kMainSection, QStringLiteral("DefDtbDir"), FolderOfPath(target));
    // Returns the path actually written, which may differ from the one asked for; an empty string
    // means the file could not be created.
    return target;
}

bool AutomaticProcessRunning()
{
    // Reports whether FollowUpRunGate currently counts as busy.
    return FollowUpRunGate::isBusy();
}
