/*
 * Runs the built program's config show command in a child process with HOME set to a temporary
 * folder, so the identity for the SMTP account can only come from a mail profile the test writes
 * there. The write helper lays down the profile files first, then configShown starts the child,
 * and each test reads the account list from its standard output.
 */
#include "OrbelleProgram.h"

#include "TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

// The program's first start makes its accounts from the older settings; with none stored,
// the SMTP account takes the user's identity from the mail program's profile in $HOME.
class DefaultIdentityCommandTest : public DataFolderTest
{
protected:
    // Makes the parent folders first, since opening a file for writing does not create them; a
    // failed open ends only this helper, not the test that called it.
    static void write(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    CommandResult configShown(const QString &userHome)
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The data folder is the fixture's, HOME is the caller's folder, and DISPLAY is dropped so
        // the child cannot reach a display.
        environment.insert(QStringLiteral("ORBELLE_HOME"), home.path());
        environment.insert(QStringLiteral("HOME"), userHome);
        environment.remove(QStringLiteral("DISPLAY"));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(ORBELLE_BINARY), {QStringLiteral("config"), QStringLiteral("show")});
        EXPECT_TRUE(process.waitForFinished(60000));
        // A crashed child has no meaningful exit code, so -1 is reported and the callers' check
        // for 0 fails.
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
    }

    QTemporaryDir user;
};

TEST_F(DefaultIdentityCommandTest, TheFirstSmtpAccountIsTheProfilesIdentity)
{
    const QString profiles = user.filePath(QStringLiteral(".thunderbird"));
    // IsRelative=1 with Path=p puts the profile in the p folder beside profiles.ini, which is
    // where prefs.js is written next.
    write(profiles + QStringLiteral("/profiles.ini"), "[Profile0]\nName=default\nIsRelative=1\nPath=p\nDefault=1\n");
    // The prefs chain the account list to account1, account1 to identity id1, and id1 to the name
    // and address expected below.
    write(profiles + QStringLiteral("/p/prefs.js"), "user_pref(\"mail.accountmanager.accounts\", \"account1\");\n"
                                                    "user_pref(\"mail.account.account1.identities\", \"id1\");\n"
                                                    "user_pref(\"mail.identity.id1.fullName\", \"Zoë Example\");\n"
                                                    "user_pref(\"mail.identity.id1.useremail\", \"zoe@example.org\");\n");
    const CommandResult result = configShown(user.path());
    ASSERT_EQ(result.exitCode, 0) << qPrintable(result.err);
    EXPECT_TRUE(result.out.contains(QString::fromUtf8("[4] Zoë Example <zoe@example.org>"))) << qPrintable(result.out);
}

TEST_F(DefaultIdentityCommandTest, WithoutAProfileNoSmtpAccountIsMade)
{
    const CommandResult result = configShown(user.path());
    ASSERT_EQ(result.exitCode, 0) << qPrintable(result.err);
    // With an empty HOME the command still succeeds; only the SMTP entry is missing.
    EXPECT_FALSE(result.out.contains(QStringLiteral("[4]"))) << qPrintable(result.out);
}

} // namespace
