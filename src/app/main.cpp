#include "config/CampaignStore.h"
#include "config/ConfigDatabase.h"
#include "config/ConfigurationReport.h"
#include "config/EmailAccountStore.h"
#include "config/EmailAccounts.h"
#include "core/ErrorReport.h"
#include "core/HeadlessRun.h"
#include "core/Paths.h"
#include "core/Prompts.h"
#include "core/Settings.h"
#include "core/frmMain.h"
#include "delivery/frmTidemark.h"
#include "lists/ListExport.h"
#include "lists/PasswordPrompt.h"
#include "ui/DesktopTrayHost.h"
#include "ui/DlgListPassword.h"
#include "ui/TidemarkStatusView.h"
#include "ui/GuiPrompts.h"
#include "ui/ProgramIcon.h"
#include "ui/TrayIcon.h"
#include "ui/frmSettings.h"
#include "ui/frmSplash.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QSystemTrayIcon>

#include <cstdio>

namespace {

// The start's own failure: no title, OK only, and the splash may close.
bool prepareDataFolder()
{
    if (EnsureDataFolder()) {
        RecordInstallationFolder();
        return true;
    }
    Prompts().ask({ErrorInPrefix(QStringLiteral("GeneralStuff"), QStringLiteral("Main"))
                       + QStringLiteral("75 Cannot create the data folder ") + DataFolder(),
                   PromptIcon::None, PromptButtons::Ok, QString(), std::nullopt});
    SetStartupComplete(true);
    return false;
}

int runTrayProgram(QApplication &app)
{
    app.setQuitOnLastWindowClosed(false);
    GuiPrompts prompts;
    SetPrompts(&prompts);
    GuiListPasswordPrompt listPasswords;
    SetListPasswordPrompt(&listPasswords);

    SetStartupComplete(false);
    if (!prepareDataFolder())
        return 1;
    frmSplash splash;
    splash.show();

    frmSettings mainWindow(QSystemTrayIcon::isSystemTrayAvailable());
    InstallTidemarkStatusView();
    SetTidemarkFirstUseWizard([&mainWindow] { return RunFirstUseWizardDialog(&mainWindow); });
    DesktopTrayHost host(mainWindow, {}, {});
    TrayIcon icon;
    frmMain trayWindow(host, icon);
    icon.Attach(trayWindow);
    trayWindow.Load();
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
    if (AllEmailAccounts().isEmpty())
        InitEmailAccounts(campaigns);
}

int showConfiguration()
{
    if (!EnsureDataFolder()) {
        std::fprintf(stderr, "Cannot create the data folder %s\n", qPrintable(DataFolder()));
        return 1;
    }
    RecordInstallationFolder();
    CampaignCollection campaigns;
    loadConfiguration(campaigns);
    std::fputs(qPrintable(DescribeConfiguration(ConfigurationSetting(), campaigns)), stdout);
    return 0;
}

// Prints a campaign's list (or the rows of one of its queries) as CSV, opened as a
// mailing opens it; the list's own messages go to standard error.
int listCampaign(const QString &campaign, const QString &query)
{
    if (!EnsureDataFolder()) {
        std::fprintf(stderr, "Cannot create the data folder %s\n", qPrintable(DataFolder()));
        return 1;
    }
    RecordInstallationFolder();
    QFile out;
    if (!out.open(stdout, QIODevice::WriteOnly))
        return 1;
    QString error;
    const int status = WriteCampaignListCsv(campaign, query, out, &error);
    out.close();
    if (status != 0)
        std::fprintf(stderr, "orbelle: %s\n", qPrintable(error));
    return status;
}

int runAutomaticTasks()
{
    if (!EnsureDataFolder()) {
        std::fprintf(stderr, "Cannot create the data folder %s\n", qPrintable(DataFolder()));
        return 1;
    }
    RecordInstallationFolder();
    return RunAutomaticTasksOnce({});
}

} // namespace

// Only the tray program needs a display; commands, --help and --version run on a bare
// console. Qt's own options with a value (-platform offscreen) belong to the tray program.
static bool wantsTrayProgram(int argc, char **argv)
{
    const QByteArrayList consoleOptions = {"-h", "--help", "--help-all", "-v", "--version"};
    const QByteArrayList optionsWithValue = {"-platform", "-style", "-display", "-qwindowgeometry", "-qwindowtitle"};
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (consoleOptions.contains(argument) || !argument.startsWith('-'))
            return false;
        if (optionsWithValue.contains(argument))
            ++i;
    }
    return true;
}

int main(int argc, char **argv)
{
    const bool wantsWindow = wantsTrayProgram(argc, argv);
    std::unique_ptr<QCoreApplication> app(wantsWindow ? new QApplication(argc, argv)
                                                      : new QCoreApplication(argc, argv));
    QCoreApplication::setApplicationName(kProductName);
    QCoreApplication::setApplicationVersion(kProgramVersion);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "E-mail marketing for small businesses.\n\n"
        "Without a command the tray program starts.\n\n"
        "Commands:\n"
        "  run            performs one automatic run (inbox check, then follow-ups) without a window\n"
        "  config show    prints the campaigns, their messages and mailings, and the e-mail accounts\n"
        "  list CAMPAIGN [--query NAME]\n"
        "                 prints the campaign's address list, or the rows of one of its queries, as CSV"));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("Command to run instead of the tray program."),
                                 QStringLiteral("[command]"));
    const QCommandLineOption queryOption(QStringLiteral("query"), QStringLiteral("With list: the campaign's query to print."),
                                         QStringLiteral("name"));
    parser.addOption(queryOption);
    parser.process(*app);

    const QStringList arguments = parser.positionalArguments();
    if (arguments.isEmpty()) {
        auto *guiApp = qobject_cast<QApplication *>(app.get());
        guiApp->setWindowIcon(ProgramIcon());
        return runTrayProgram(*guiApp);
    }
    const QString command = arguments.first();
    if (command == QLatin1String("run") && arguments.size() == 1)
        return runAutomaticTasks();
    if (arguments == QStringList{QStringLiteral("config"), QStringLiteral("show")})
        return showConfiguration();
    if (command == QLatin1String("list") && arguments.size() == 2)
        return listCampaign(arguments.at(1), parser.value(queryOption));
    std::fprintf(stderr, "orbelle: unknown command \"%s\". See orbelle --help.\n", qPrintable(arguments.join(u' ')));
    return 2;
}
