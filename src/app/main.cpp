/*
 * Starts the program either as the tray program with its windows or as a single console command.
 * The choice is made from the raw command line before any Qt application object exists. Each
 * command first makes sure the data folder exists. Where it needs the configuration, it loads it
 * into a CampaignCollection, then hands the work to a library routine and returns that routine's
 * exit status. The argument checks here return 2, and a failed start returns 1. The tray program
 * installs the GUI prompt, list-password and file-chooser hooks, builds the settings window, and
 * gives the tray host two factories that reload the settings and create an inbox check or a
 * follow-up run.
 */
#include "config/CampaignStore.h"
#include "config/ConfigDatabase.h"
#include "config/ConfigurationReport.h"
#include "config/EmailAccountStore.h"
#include "config/EmailAccounts.h"
#include "core/DefaultSenderIdentity.h"
#include "core/ErrorReport.h"
#include "core/HeadlessRun.h"
#include "core/Paths.h"
#include "core/Prompts.h"
#include "core/RunLock.h"
#include "core/Settings.h"
#include "core/frmMain.h"
#include "delivery/NewMailingCommand.h"
#include "delivery/SendMailing.h"
#include "delivery/frmEmailDelivery.h"
#include "delivery/frmTidemark.h"
#include "inbox/ClassifyingInboxHandler.h"
#include "inbox/OptInVerifier.h"
#include "inbox/frmCheckInbox.h"
#include "inbox/frmOrbelle.h"
#include "lists/ListCommands.h"
#include "mailclients/DefaultIdentity.h"
#include "lists/ListExport.h"
#include "lists/PasswordPrompt.h"
#include "messages/EmailCode.h"
#include "messages/MailingPreview.h"
#include "messages/Stationery.h"
#include "ui/AccountDialogs.h"
#include "ui/CampaignManager.h"
#include "ui/DesktopTrayHost.h"
#include "ui/DlgListPassword.h"
#include "ui/DlgReviewIncoming.h"
#include "ui/EmailDeliveryWindowView.h"
#include "ui/TidemarkStatusView.h"
#include "ui/GuiPrompts.h"
#include "ui/ProgramIcon.h"
#include "ui/Screenshots.h"
#include "ui/TrayIcon.h"
#include "ui/frmSettings.h"
#include "ui/frmSplash.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QFileDialog>
#include <QTextStream>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>

namespace {

// What every start does first: the data folder exists, is recorded as the installation
// folder, and holds the shipped stationery.
bool startInDataFolder()
{
    // A false result stops the start before anything is recorded or copied into the folder.
    if (!EnsureDataFolder())
        return false;
    RecordInstallationFolder();
    InstallStationeryLibrary();
    return true;
}

// The console commands' start; a failure is told on standard error.
bool startCommand()
{
    if (startInDataFolder())
        return true;
    // Console commands have no prompts installed, so the failure goes to standard error, and each
    // caller then returns exit status 1.
    std::fprintf(stderr, "Cannot create the data folder %s\n", qPrintable(DataFolder()));
    return false;
}

// The start's own failure: no title, OK only, and the splash may close.
bool prepareDataFolder()
{
    if (startInDataFolder())
        return true;
    // This goes through the globally installed prompts, so runTrayProgram has to call SetPrompts
    // before it calls this function.
    Prompts().ask({ErrorInPrefix(QStringLiteral("GeneralStuff"), QStringLiteral("Main"))
                       + QStringLiteral("75 Cannot create the data folder ") + DataFolder(),
                   PromptIcon::None, PromptButtons::Ok, QString(), std::nullopt});
    // runTrayProgram returns 1 right after this, before the splash or any window is made.
    SetStartupComplete(true);
    return false;
}

// An inbox check whose requests and bounces maintain the campaigns' lists; the handler
// lives as long as the check.
frmCheckInbox *newInboxCheck(CampaignCollection &campaigns, int mode, bool withReview = false)
{
    // The handler is freed only through the destroyed connection below, so it lives as long as the
    // check that uses it.
    auto *check = new frmCheckInbox();
    auto *handler = new ClassifyingInboxHandler(campaigns);
    if (withReview) {
        // Cancel in the review ends the whole check: no further mailbox is read.
        handler->review = [check](const QList<NelMessage> &batch, const CampaignCollection &all) {
            const bool proceed = ReviewIncomingMails(batch, all);
            if (!proceed)
                check->RequestStop();
            return proceed;
        };
    }
    QObject::connect(check, &QObject::destroyed, [handler] { delete handler; });
    // The mode is passed through unchecked here. The console path validates it with IsValidMode
    // before calling, and the tray path passes what the settings window or the host supplies.
    check->SetFollowUpDefinitions(campaigns);
    check->SetModus(mode);
    check->SetHandler(handler);
    return check;
}

// Runs the tray program until the event loop ends and returns its exit status, or 1 when the data
// folder cannot be prepared. The prompt, list-password and file-chooser hooks are installed first
// because prepareDataFolder already reports through the prompts.
int runTrayProgram(QApplication &app)
{
    // The program lives in the tray, so closing the last window, such as the settings window or
    // the splash, must not end the event loop.
    app.setQuitOnLastWindowClosed(false);
    GuiPrompts prompts;
    SetPrompts(&prompts);
    GuiListPasswordPrompt listPasswords;
    SetListPasswordPrompt(&listPasswords);
    // Opens the file dialog in the given folder with the given file name preselected and any file
    // type allowed; a cancelled dialog gives an empty string.
    SetFileChooser([](const QString &folder, const QString &name) {
        return QFileDialog::getOpenFileName(nullptr, QString(), folder + QLatin1Char('/') + name, QStringLiteral("All Files (*)"));
    });

    // Cleared before the data folder check, which sets it again only on failure.
    SetStartupComplete(false);
    if (!prepareDataFolder())
        return 1;
    frmSplash splash;
    splash.show();

    // The settings window is told whether Qt reports a system tray on this desktop.
    frmSettings mainWindow(QSystemTrayIcon::isSystemTrayAvailable());
    InstallTidemarkStatusView();
    InstallEmailDeliveryWindow();
    // These hooks capture mainWindow by reference. It lives until this function returns, which is
    // after the event loop has ended, so every callback run by the loop finds it.
    SetTidemarkFirstUseWizard([&mainWindow] { return RunFirstUseWizardDialog(&mainWindow); });
    SetDeliveryAccountEditor([&mainWindow](KSTEmailAccount &account) { return EditAccountSettings(account, &mainWindow); });
    // Inbox checks started from the settings window get the review dialog, so the user sees each
    // batch before it is handled.
    mainWindow.SetInboxCheckFactory([&mainWindow](int mode) { return newInboxCheck(mainWindow.GetSettings(), mode, true); });
    // The host gets two factories: the first makes an inbox check in mode 0 with review, and the
    // second makes a follow-up run. Each reloads the settings first, so the run sees what was
    // saved in the settings window since the previous run.
    DesktopTrayHost host(mainWindow, [&mainWindow]() -> AutomaticProcess * {
        mainWindow.LoadSettings();
        return newInboxCheck(mainWindow.GetSettings(), 0, true);
    }, [&mainWindow]() -> AutomaticProcess * {
        mainWindow.LoadSettings();
        // Confirmation requests still waiting go out with the follow-ups.
        OptInVerifier(mainWindow.GetSettings()).RebuildVerifierCampaigns();
        auto *run = new frmOrbelle();
        run->SetFollowUpDefinitions(mainWindow.GetSettings());
        return run;
    });
    TrayIcon icon;
    // The tray window and the icon refer to each other. The window gets the icon at construction,
    // the icon is attached to the window afterwards, and Load runs once both links exist.
    frmMain trayWindow(host, icon);
    icon.Attach(trayWindow);
    trayWindow.Load();
    // scripts/screenshots: pictures of the started program, then the end.
    const QString screenshots = qEnvironmentVariable("ORBELLE_SCREENSHOTS");
    if (!screenshots.isEmpty()) {
        // The 1500 ms delay gives the event loop time to show the windows before the pictures are
        // taken. The exit status is 0 only when WriteScreenshots reports success.
        QTimer::singleShot(1500, &app, [&] {
            const bool written = WriteScreenshots(mainWindow, icon.Menu(), screenshots);
            QCoreApplication::exit(written ? 0 : 1);
        });
    }
    // Blocks until the application exits. The hooks are cleared afterwards because they point at
    // prompts and listPasswords, which are locals destroyed when this function returns.
    const int status = app.exec();
    SetListPasswordPrompt(nullptr);
    SetPrompts(nullptr);
    return status;
}

// Loads the configuration as the main window does at start: the file in use, a new one
// with the first e-mail accounts when there is none, the accounts made when it has none.
void loadConfiguration(CampaignCollection &campaigns)
{
    CampaignConfiguration configuration(campaigns);
    LoadConfiguration(configuration);
    // Accounts are created only when none exist, so loading a configuration that already has
    // accounts adds none.
    if (AllEmailAccounts().isEmpty())
        InitEmailAccounts(campaigns);
}

// Prints the description of the configuration named by the configuration setting, together with
// the loaded campaigns, to standard output. It returns 1 only when the data folder cannot be made.
int showConfiguration()
{
    if (!startCommand())
        return 1;
    CampaignCollection campaigns;
    loadConfiguration(campaigns);
    std::fputs(qPrintable(DescribeConfiguration(ConfigurationSetting(), campaigns)), stdout);
    return 0;
}

// Prints a campaign's list (or the rows of one of its queries) as CSV, opened as a
// mailing opens it; the list's own messages go to standard error.
int listCampaign(const QString &campaign, const QString &query)
{
    if (!startCommand())
        return 1;
    // QFile wraps the process's standard output, so the CSV writer gets the same QIODevice
    // interface it would get for a file on disk.
    QFile out;
    if (!out.open(stdout, QIODevice::WriteOnly))
        return 1;
    QString error;
    // The writer's status becomes the exit status, and any error text is left in error for the
    // message below.
    const int status = WriteCampaignListCsv(campaign, query, out, &error);
    // Closing flushes the CSV buffered in the QFile before the error line reaches standard error.
    out.close();
    if (status != 0)
        std::fprintf(stderr, "orbelle: %s\n", qPrintable(error));
    return status;
}

// rowText comes from --row, which defaults to "1". Text that is not a number, such as "abc", gives
// row 0, and PreviewMailing decides what row 0 means.
int previewMailing(const QString &campaign, const QString &mailing, const QString &rowText, bool merged)
{
    if (!startCommand())
        return 1;
    // Preview text goes to standard output and problems go to standard error, so the output can be
    // redirected on its own.
    QTextStream out(stdout), err(stderr);
    bool ok = false;
    const int row = rowText.toInt(&ok);
    return PreviewMailing(campaign, mailing, ok ? row : 0, merged, out, err);
}

// Delivers a stored mailing without a window; 0 only when the service accepted the job.
int sendMailing(const QString &campaign, const QString &mailing, bool again)
{
    if (!startCommand())
        return 1;
    QTextStream err(stderr);
    // again comes from --again; whether a mailing that was submitted already goes out once more is
    // left to SendStoredMailing.
    return SendStoredMailing(campaign, mailing, err, again);
}

// The exit status of "orbelle followups" when it stepped aside for a run already under
// way, so that a caller can tell that nothing was sent from a run that sent all.
constexpr int kFollowUpsSteppedAside = 3;

// One follow-up run over the configuration's campaigns.
std::function<AutomaticProcess *()> followUpRun(CampaignCollection &campaigns, bool &steppedAside)
{
    // The returned factory captures campaigns and steppedAside by reference, so both must outlive
    // every call of it. The callers keep them as locals across RunAutomaticTasksOnce.
    return [&campaigns, &steppedAside]() -> AutomaticProcess * {
        auto *run = new frmOrbelle();
        // The tray program's runs and these share the records: one at a time.
        if (!FollowUpRunGate::admit(run)) {
            // A run refused by the gate is deleted here and nullptr is returned, so no definitions
            // are loaded into it; steppedAside lets the caller tell this case apart from a run
            // that finished.
            delete run;
            std::fprintf(stderr, "%s\n", qPrintable(FollowUpRunGate::kBusyText));
            steppedAside = true;
            return nullptr;
        }
        run->SetFollowUpDefinitions(campaigns);
        return run;
    };
}

// One follow-up run without a window; busyStatus when it stepped aside for another run.
int runFollowUps(int busyStatus = kFollowUpsSteppedAside)
{
    // Returns 1 when the data folder cannot be made, before the configuration is loaded.
    if (!startCommand())
        return 1;
    CampaignCollection campaigns;
    loadConfiguration(campaigns);
    // Confirmation requests still waiting go out with the follow-ups.
    OptInVerifier(campaigns).RebuildVerifierCampaigns();
    bool steppedAside = false;
    const int status = RunAutomaticTasksOnce({followUpRun(campaigns, steppedAside)}, busyStatus);
    // When the runner returns 0 but the gate refused the run, the command exits with busyStatus, 3
    // by default. Any nonzero status from the runner is returned unchanged.
    return status == 0 && steppedAside ? busyStatus : status;
}

// One inbox check without a window, the follow-ups left out; 0 when every mailbox was read.
int runInboxCheck(const QString &modeText)
{
    // Checked before startCommand, so a bad --mode such as "1" or "x" exits with 2 without
    // touching the data folder.
    bool isNumber = false;
    const int mode = modeText.toInt(&isNumber);
    if (!isNumber || !frmCheckInbox::IsValidMode(mode)) {
        std::fprintf(stderr, "orbelle: --mode takes 0, 2, 3 or 4.\n");
        return 2;
    }
    if (!startCommand())
        return 1;
    CampaignCollection campaigns;
    loadConfiguration(campaigns);
    // Without a review, the inbox check handles the mail unattended, and the follow-up run is not
    // in this task list.
    return RunAutomaticTasksOnce({[&campaigns, mode]() -> AutomaticProcess * { return newInboxCheck(campaigns, mode); }});
}

// Answers the campaign-creation sequence as a script would: the given name once, a new
// list with the default fields, yes on the final page; every text shown goes to
// standard error.
class CommandLineCampaignCreation final : public UserPrompts, public CampaignCreationView
{
public:
    // One object answers one creation only, since the name is handed out a single time.
    explicit CommandLineCampaignCreation(const QString &name) : m_name(name) {}

    // Plain questions are answered by UnattendedPrompts rather than by the fixed choices below.
    PromptAnswer ask(const PromptRequest &request) override { return m_log.ask(request); }
    // A refused name would be asked for again: the second question is cancelled.
    std::optional<QString> input(const InputRequest &) override
    {
        // std::exchange returns the old flag and sets it, so the first call gives the name and
        // every later call gives nullopt.
        return std::exchange(m_nameGiven, true) ? std::nullopt : std::optional<QString>(m_name);
    }
    // These fixed answers take the path of a new list with the offered default fields unchanged,
    // never attach existing data, and confirm at the end.
    ContactSource ChooseContactSource(const QString &) override { return ContactSource::NewList; }
    std::optional<QStringList> EditFields(const QStringList &offered) override { return offered; }
    bool ChooseExistingData(FollowUpList &) override { return false; }
    bool ConfirmCreation(const FollowUpList &) override { return true; }

private:
    QString m_name;
    // Set on the first input call and never reset.
    bool m_nameGiven = false;
    UnattendedPrompts m_log;
};

int newCampaign(const QString &name)
{
    if (!startCommand())
        return 1;
    CampaignCollection campaigns;
    loadConfiguration(campaigns);
    // The trimmed name is checked before any prompt is installed, so a name problem gets its own
    // text instead of the generic not-created message.
    const CampaignNameProblem problem = CheckCampaignName(campaigns, name.trimmed());
    if (problem != CampaignNameProblem::None) {
        std::fprintf(stderr, "orbelle: %s\n", qPrintable(CampaignNameProblemText(problem, name.trimmed())));
        return 1;
    }
    CommandLineCampaignCreation creation(name.trimmed());
    // CreateCampaign can reach this object both through the global prompts and through the
    // creation view. The hook is cleared right after, before creation goes out of scope.
    SetPrompts(&creation);
    const auto campaign = CreateCampaign(campaigns, creation);
    SetPrompts(nullptr);
    if (!campaign) {
        std::fprintf(stderr, "orbelle: The campaign \"%s\" was not created.\n", qPrintable(name));
        return 1;
    }
    // Standard output gets only this success line; failures above go to standard error with status
    // 1.
    std::printf("Created campaign \"%s\" with the address list %s\n", qPrintable(campaign->ListName),
                qPrintable(campaign->DatabaseFile));
    return 0;
}

// "FILECOL=LISTFIELD" pairs of --map; false with the faulty one on standard error.
bool readMappings(const QStringList &texts, QList<QPair<QString, QString>> &mappings)
{
    // The first bad entry ends the loop with false, and the pairs read before it are left in
    // mappings.
    for (const QString &text : texts) {
        // The last '=' is the divider, so "A=B=C" maps file column "A=B" to list field "C".
        const qsizetype equals = text.lastIndexOf(QLatin1Char('='));
        // Rejects text with no '=' (index -1), a leading '=' (index 0) and a trailing '=', such as
        // "=Email" or "Email=".
        if (equals <= 0 || equals == text.size() - 1) {
            std::fprintf(stderr, "orbelle: --map takes FILECOLUMN=LISTFIELD, not \"%s\".\n", qPrintable(text));
            return false;
        }
        mappings << qMakePair(text.left(equals), text.mid(equals + 1));
    }
    return true;
}

int importIntoCampaign(const QString &campaign, const QString &file, const QString &delimiter, bool noHeader,
                       const QStringList &maps, bool replaceApostrophes, const QString &table)
{
    CsvImportOptions options;
    options.header = !noHeader;
    options.replaceApostrophes = replaceApostrophes;
    // Without --delimiter, options.delimiter keeps its default, which the help text says is
    // guessed from the first line.
    if (!delimiter.isEmpty()) {
        // Accepts the two-character text \t or the word tab for a tab. Any other value must
        // already be one character, such as ";".
        const QString given = delimiter == QLatin1String("\\t") || delimiter == QLatin1String("tab") ? QStringLiteral("\t") : delimiter;
        // Anything longer than one character, such as "ab", is refused, and so is the double
        // quote.
        if (given.size() != 1 || given == QLatin1String("\"")) {
            std::fprintf(stderr, "orbelle: --delimiter takes one character (or \"tab\").\n");
            return 2;
        }
        options.delimiter = given.at(0);
    }
    // Option errors return 2 before startCommand, so a bad invocation never creates the data
    // folder.
    if (!readMappings(maps, options.mappings))
        return 2;
    if (!startCommand())
        return 1;
    QTextStream out(stdout), err(stderr);
    // The import gets standard error both as a text stream and as the C stream.
    return ImportFileIntoCampaign(campaign, file, options, out, err, stderr, table);
}

int newMailing(const NewMailingOptions &options)
{
    if (!startCommand())
        return 1;
    QTextStream out(stdout), err(stderr);
    return CreateMailingFromCommandLine(options, out, err);
}

int exportCampaign(const QString &campaign, const QString &file, const QString &query)
{
    if (!startCommand())
        return 1;
    QTextStream out(stdout), err(stderr);
    return ExportCampaignList(campaign, file, query, out, err);
}

int cleanUpCampaign(const QString &campaign, const QStringList &duplicateFields, bool invalid, bool negative)
{
    if (!startCommand())
        return 1;
    QTextStream out(stdout), err(stderr);
    // The braces pass the duplicate fields and the two switches straight through as the cleanup
    // choices.
    return CleanUpCampaignList(campaign, {duplicateFields, invalid, negative}, out, err);
}

// The automatic run: the inbox check goes before the follow-ups, so that the requests,
// confirmations and bounces it finds count in the same run. A second run on the same
// data folder steps aside and exits 0.
int runAutomaticTasks()
{
    if (!startCommand())
        return 1;
    CampaignCollection campaigns;
    loadConfiguration(campaigns);
    // Rebuilt before either task is created, so the follow-up run includes confirmation requests
    // that are still waiting.
    OptInVerifier(campaigns).RebuildVerifierCampaigns();
    bool steppedAside = false;
    return RunAutomaticTasksOnce(
        {[&campaigns]() -> AutomaticProcess * { return newInboxCheck(campaigns, 0); }, followUpRun(campaigns, steppedAside)});
}

} // namespace

// Only the tray program needs a display; commands, --help and --version run on a bare
// console. Qt's own options with a value (-platform offscreen) belong to the tray program.
static bool wantsTrayProgram(int argc, char **argv)
{
    // Any of these sends the program down the console path, which needs no display.
    const QByteArrayList consoleOptions = {"-h", "--help", "--help-all", "-v", "--version"};
    const QByteArrayList optionsWithValue = {"-platform", "-style", "-display", "-qwindowgeometry", "-qwindowtitle"};
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        // The first argument that does not start with a dash is taken as a command, such as "run"
        // or "list", so the console path is used.
        if (consoleOptions.contains(argument) || !argument.startsWith('-'))
            return false;
        // Skips the value of a Qt option, so "-platform offscreen" leaves the answer true.
        if (optionsWithValue.contains(argument))
            ++i;
    }
    // Reached with no arguments or with only dash options and their values, such as "-style
    // fusion".
    return true;
}

int main(int argc, char **argv)
{
    const bool wantsWindow = wantsTrayProgram(argc, argv);
    // QApplication needs a display, so it is made only for the tray program; commands get a
    // QCoreApplication.
    std::unique_ptr<QCoreApplication> app(wantsWindow ? new QApplication(argc, argv)
                                                      : new QCoreApplication(argc, argv));
    // The name and version set here are what --version prints through addVersionOption.
    QCoreApplication::setApplicationName(kProductName);
    QCoreApplication::setApplicationVersion(kProgramVersion);
    // The fall-back sender settings offer the user's identity from the mail program.
    SetDefaultSenderIdentitySource(DefaultMailIdentity);

    QCommandLineParser parser;
    // This text is what --help prints, so it has to list the same commands and argument counts as
    // the dispatch below.
    parser.setApplicationDescription(QStringLiteral(
        "E-mail marketing for small businesses.\n\n"
        "Without a command the tray program starts.\n\n"
        "Commands:\n"
        "  run            performs one automatic run (inbox check, then follow-ups) without a window\n"
        "  inbox [--mode 0|2|3|4]\n"
        "                 checks the incoming mailboxes of the campaigns' accounts without a window\n"
        "  followups      sends the follow-up messages that are due, without a window; exits 3,\n"
        "                 sending nothing, while another follow-up run is in progress\n"
        "  config show    prints the campaigns, their messages and mailings, and the e-mail accounts\n"
        "  list CAMPAIGN [--query NAME]\n"
        "                 prints the campaign's address list, or the rows of one of its queries, as CSV\n"
        "  send CAMPAIGN MAILING [--again]\n"
        "                 delivers a stored mailing through the delivery service without a window;\n"
        "                 a mailing submitted already goes again only with --again\n"
        "  preview CAMPAIGN MAILING [--row N] [--merged]\n"
        "                 prints the message text a mailing submits, or with --merged the texts merged for row N\n"
        "  mailing new CAMPAIGN NAME --subject S [--html FILE] [--text FILE] [--attach FILE]... [--query Q]\n"
        "              [--at \"yyyy-MM-dd HH:mm\" | --spread DAYS --start \"yyyy-MM-dd HH:mm\"]\n"
        "              [--track-opens] [--track-clicks]\n"
        "                 stores a new mailing as the editor's send dialog does, for orbelle send to deliver\n"
        "  campaign new NAME\n"
        "                 creates a campaign with a new address list (EmailAddress, FirstName, LastName)\n"
        "  import CAMPAIGN FILE [--delimiter C] [--no-header] [--map FILECOL=LISTFIELD ...] [--replace-apostrophes]\n"
        "              [--table NAME]\n"
        "                 adds the rows of a CSV or text file, or of an Access file's table (its first\n"
        "                 unless --table names one), to the campaign's list, all or nothing\n"
        "  export CAMPAIGN FILE [--query NAME]\n"
        "                 writes the rows orbelle list prints to a CSV file (UTF-8)\n"
        "  cleanup CAMPAIGN [--duplicates FIELD ...] [--invalid] [--negative]\n"
        "                 deletes rows with duplicate values, invalid addresses or negative-list addresses"));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("Command to run instead of the tray program."),
                                 QStringLiteral("[command]"));
    const QCommandLineOption queryOption(QStringLiteral("query"), QStringLiteral("With list: the campaign's query to print."),
                                         QStringLiteral("name"));
    parser.addOption(queryOption);
    // --row defaults to "1", the first row of the list as the option's text numbers them.
    const QCommandLineOption rowOption(QStringLiteral("row"), QStringLiteral("With preview: the row of the address list, from 1."),
                                       QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption mergedOption(QStringLiteral("merged"), QStringLiteral("With preview: the texts merged for the row."));
    parser.addOption(rowOption);
    parser.addOption(mergedOption);
    const QCommandLineOption againOption(QStringLiteral("again"), QStringLiteral("With send: sends a mailing submitted already once more."));
    parser.addOption(againOption);
    const QCommandLineOption delimiterOption(QStringLiteral("delimiter"),
                                             QStringLiteral("With import: the field delimiter (default: guessed from the first line)."),
                                             QStringLiteral("C"));
    const QCommandLineOption noHeaderOption(QStringLiteral("no-header"), QStringLiteral("With import: the first line holds data."));
    const QCommandLineOption mapOption(QStringLiteral("map"), QStringLiteral("With import: the list field a file column goes into."),
                                       QStringLiteral("FILECOL=LISTFIELD"));
    const QCommandLineOption duplicatesOption(QStringLiteral("duplicates"),
                                              QStringLiteral("With cleanup: a field whose duplicate values are removed."),
                                              QStringLiteral("FIELD"));
    const QCommandLineOption invalidOption(QStringLiteral("invalid"), QStringLiteral("With cleanup: removes rows with invalid addresses."));
    const QCommandLineOption negativeOption(QStringLiteral("negative"),
                                            QStringLiteral("With cleanup: removes rows whose address is on the negative list."));
    const QCommandLineOption apostrophesOption(QStringLiteral("replace-apostrophes"),
                                               QStringLiteral("With import: apostrophes become grave accents (`)."));
    const QCommandLineOption tableOption(QStringLiteral("table"), QStringLiteral("With import: the table of an Access file to read."),
                                         QStringLiteral("NAME"));
    parser.addOptions({delimiterOption, noHeaderOption, mapOption, apostrophesOption, tableOption, duplicatesOption, invalidOption,
                       negativeOption});
    // --mode defaults to "0". Its value is checked only when the inbox command runs.
    const QCommandLineOption modeOption(QStringLiteral("mode"),
                                        QStringLiteral("With inbox: 0 bounces and requests, 2 bounces, 3 subscriptions, 4 removals."),
                                        QStringLiteral("mode"), QStringLiteral("0"));
    parser.addOption(modeOption);
    const QCommandLineOption subjectOption(QStringLiteral("subject"), QStringLiteral("With mailing new: the subject."), QStringLiteral("S"));
    const QCommandLineOption htmlOption(QStringLiteral("html"), QStringLiteral("With mailing new: the HTML text (UTF-8 file)."),
                                        QStringLiteral("FILE"));
    const QCommandLineOption textOption(QStringLiteral("text"), QStringLiteral("With mailing new: the plain text (UTF-8 file)."),
                                        QStringLiteral("FILE"));
    const QCommandLineOption attachOption(QStringLiteral("attach"), QStringLiteral("With mailing new: a file to attach."),
                                          QStringLiteral("FILE"));
    const QCommandLineOption atOption(QStringLiteral("at"), QStringLiteral("With mailing new: delivery at this local time."),
                                      QStringLiteral("yyyy-MM-dd HH:mm"));
    const QCommandLineOption spreadOption(QStringLiteral("spread"), QStringLiteral("With mailing new: delivery spread over days."),
                                          QStringLiteral("DAYS"));
    const QCommandLineOption startOption(QStringLiteral("start"), QStringLiteral("With --spread: the first day and the daily time."),
                                         QStringLiteral("yyyy-MM-dd HH:mm"));
    const QCommandLineOption trackOpensOption(QStringLiteral("track-opens"), QStringLiteral("With mailing new: counts opens."));
    const QCommandLineOption trackClicksOption(QStringLiteral("track-clicks"),
                                               QStringLiteral("With mailing new and --track-opens: counts clicks on links."));
    parser.addOptions({subjectOption, htmlOption, textOption, attachOption, atOption, spreadOption, startOption,
                       trackOpensOption, trackClicksOption});
    // process() prints and exits for --help and --version and stops with an error on unknown
    // options, so the code below sees only accepted options.
    parser.process(*app);

    const QStringList arguments = parser.positionalArguments();
    // No positional argument means the tray program, which needs the QApplication made above for
    // the window icon and the windows.
    if (arguments.isEmpty()) {
        auto *guiApp = qobject_cast<QApplication *>(app.get());
        guiApp->setWindowIcon(ProgramIcon());
        return runTrayProgram(*guiApp);
    }
    const QString command = arguments.first();
    // Each command also checks its number of positional arguments. Anything else, such as "send
    // CAMPAIGN" without a mailing, ends at the unknown-command message with status 2. Options
    // given to the wrong command are accepted and ignored.
    if (command == QLatin1String("run") && arguments.size() == 1)
        return runAutomaticTasks();
    if (command == QLatin1String("inbox") && arguments.size() == 1)
        return runInboxCheck(parser.value(modeOption));
    if (command == QLatin1String("followups") && arguments.size() == 1)
        return runFollowUps();
    if (arguments == QStringList{QStringLiteral("config"), QStringLiteral("show")})
        return showConfiguration();
    if (command == QLatin1String("list") && arguments.size() == 2)
        return listCampaign(arguments.at(1), parser.value(queryOption));
    if (command == QLatin1String("send") && arguments.size() == 3)
        return sendMailing(arguments.at(1), arguments.at(2), parser.isSet(againOption));
    if (command == QLatin1String("preview") && arguments.size() == 3)
        return previewMailing(arguments.at(1), arguments.at(2), parser.value(rowOption), parser.isSet(mergedOption));
    // Every option related to the new mailing is copied, whether it was given or not. subjectGiven
    // lets the creator tell an empty --subject "" apart from a missing subject.
    if (arguments.size() == 4 && arguments.at(0) == QLatin1String("mailing") && arguments.at(1) == QLatin1String("new")) {
        NewMailingOptions options;
        options.campaign = arguments.at(2);
        options.name = arguments.at(3);
        options.subjectGiven = parser.isSet(subjectOption);
        options.subject = parser.value(subjectOption);
        options.htmlFile = parser.value(htmlOption);
        options.textFile = parser.value(textOption);
        options.attachments = parser.values(attachOption);
        options.query = parser.value(queryOption);
        options.at = parser.value(atOption);
        options.spreadDays = parser.value(spreadOption);
        options.start = parser.value(startOption);
        options.trackOpens = parser.isSet(trackOpensOption);
        options.trackClicks = parser.isSet(trackClicksOption);
        return newMailing(options);
    }
    if (arguments.size() == 3 && arguments.at(0) == QLatin1String("campaign") && arguments.at(1) == QLatin1String("new"))
        return newCampaign(arguments.at(2));
    if (command == QLatin1String("import") && arguments.size() == 3)
        return importIntoCampaign(arguments.at(1), arguments.at(2), parser.value(delimiterOption), parser.isSet(noHeaderOption),
                                  parser.values(mapOption), parser.isSet(apostrophesOption), parser.value(tableOption));
    if (command == QLatin1String("export") && arguments.size() == 3)
        return exportCampaign(arguments.at(1), arguments.at(2), parser.value(queryOption));
    if (command == QLatin1String("cleanup") && arguments.size() == 2)
        return cleanUpCampaign(arguments.at(1), parser.values(duplicatesOption), parser.isSet(invalidOption),
                               parser.isSet(negativeOption));
    // Joins all positional arguments so the message shows the whole command as it was given.
    std::fprintf(stderr, "orbelle: unknown command \"%s\". See orbelle --help.\n", qPrintable(arguments.join(u' ')));
    return 2;
}
