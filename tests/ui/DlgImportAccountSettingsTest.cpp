/*
 * Tests the dialog that reads mail account settings from two mail programs under a given home
 * folder and copies one chosen account into a KSTEmailAccount. twoPrograms writes both programs'
 * config files, each holding an account of the same name. edited supplies an account whose values
 * must be either replaced or kept. Dialog shows the dialog and looks up its named controls. The
 * tests cover taking a chosen account, cancelling, an empty home, and the POP3 dialog's link that
 * opens this dialog modally on the folder in HOME.
 */
#include "ui/AccountDialogs.h"
#include "ui/DlgImportAccountSettings.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// Creates the parent folders first, since the file cannot be opened in a missing folder. A failed
// open is a fatal failure that returns from this helper only, not from the calling test.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// A home where both mail programs keep an account named "Shop mail".
void twoPrograms(const QString &home)
{
    // The profile list points by relative path at p.default, whose prefs.js defines one POP3
    // account linked through account, server, identity and SMTP server keys.
    writeFile(home + QStringLiteral("/.thunderbird/profiles.ini"), "[Profile0]\nPath=p.default\nIsRelative=1\nDefault=1\n");
    writeFile(home + QStringLiteral("/.thunderbird/p.default/prefs.js"),
              "user_pref(\"mail.accountmanager.accounts\", \"account1\");\n"
              "user_pref(\"mail.account.account1.server\", \"server1\");\n"
              "user_pref(\"mail.account.account1.identities\", \"id1\");\n"
              "user_pref(\"mail.server.server1.type\", \"pop3\");\n"
              "user_pref(\"mail.server.server1.name\", \"Shop mail\");\n"
              "user_pref(\"mail.server.server1.hostname\", \"pop.tb.example\");\n"
              "user_pref(\"mail.server.server1.userName\", \"tbuser\");\n"
              "user_pref(\"mail.identity.id1.useremail\", \"tb@shop.example\");\n"
              "user_pref(\"mail.identity.id1.smtpServer\", \"smtp1\");\n"
              "user_pref(\"mail.smtpserver.smtp1.hostname\", \"smtp.tb.example\");\n");
    // The second program spreads one account over three source files, joined by IdentityUid=i and
    // TransportUid=t to the identity and transport files.
    const QString sources = home + QStringLiteral("/.config/evolution/sources/");
    writeFile(sources + QStringLiteral("a.source"), "[Data Source]\nDisplayName=Shop mail\n[Mail Account]\nBackendName=pop\nIdentityUid=i\n"
                                                   "[Authentication]\nHost=pop.evo.example\nUser=evouser\n");
    writeFile(sources + QStringLiteral("i.source"), "[Mail Identity]\nAddress=evo@shop.example\nName=Evo\n[Mail Submission]\nTransportUid=t\n");
    writeFile(sources + QStringLiteral("t.source"), "[Mail Transport]\nBackendName=smtp\n[Authentication]\nHost=smtp.evo.example\n");
}

// Each field set here is one the tests check is either overwritten or left alone by ApplyTo.
KSTEmailAccount edited()
{
    KSTEmailAccount account;
    account.EmailAddress = QStringLiteral("old@example.org");
    account.SMTPServer = QStringLiteral("old.smtp");
    account.POPServer = QStringLiteral("old.pop");
    account.Password = QStringLiteral("secret");
    account.POPPassword = QStringLiteral("popsecret");
    return account;
}

struct Dialog {
    // The dialog must be shown for the visibility checks after OK, Cancel and Escape. The
    // looked-up pointers may be null, which the first test asserts against.
    explicit Dialog(const QString &home) : dialog(home)
    {
        dialog.show();
        tree = dialog.findChild<QTreeWidget *>(QStringLiteral("tvwAccounts"));
        ok = dialog.findChild<QPushButton *>(QStringLiteral("cmdOK"));
        cancel = dialog.findChild<QPushButton *>(QStringLiteral("cmdCancel"));
        withIncoming = dialog.findChild<QRadioButton *>(QStringLiteral("optSMTPPOP3"));
    }
    DlgImportAccountSettings dialog;
    QTreeWidget *tree;
    QPushButton *ok, *cancel;
    QRadioButton *withIncoming;
};

} // namespace

TEST(DlgImportAccountSettingsTest, OkTakesTheChosenAccountOfItsOwnList)
{
    QTemporaryDir home;
    twoPrograms(home.path());
    Dialog d(home.path());
    ASSERT_TRUE(d.tree && d.ok && d.cancel && d.withIncoming);
    EXPECT_EQ(d.dialog.windowTitle(), QStringLiteral("Orbelle - Retrieve Email Settings"));
    EXPECT_FALSE(d.dialog.windowFlags() & Qt::WindowCloseButtonHint);
    ASSERT_EQ(d.tree->topLevelItemCount(), 2);
    EXPECT_EQ(d.tree->topLevelItem(0)->text(0), QStringLiteral("Thunderbird Accounts"));
    EXPECT_EQ(d.tree->topLevelItem(1)->text(0), QStringLiteral("Evolution Accounts"));
    EXPECT_EQ(d.withIncoming->text(), QStringLiteral("Retrieve SMTP && POP3 settings"));

    // A list's own node cannot be taken; the same name in both lists stays two accounts.
    EXPECT_FALSE(d.ok->isEnabled());
    // Selecting a list's top-level node keeps OK disabled, and clicking the disabled button leaves
    // the dialog open.
    d.tree->setCurrentItem(d.tree->topLevelItem(1));
    EXPECT_FALSE(d.ok->isEnabled());
    QTest::mouseClick(d.ok, Qt::LeftButton);
    EXPECT_TRUE(d.dialog.isVisible());
    ASSERT_EQ(d.tree->topLevelItem(1)->childCount(), 1);
    EXPECT_EQ(d.tree->topLevelItem(0)->child(0)->text(0), QStringLiteral("Shop mail"));
    // Choosing the second list's only child enables OK. With the SMTP and POP3 option set, OK
    // closes the dialog and GetResult turns true.
    d.tree->setCurrentItem(d.tree->topLevelItem(1)->child(0));
    EXPECT_TRUE(d.ok->isEnabled());
    d.withIncoming->click();
    QTest::mouseClick(d.ok, Qt::LeftButton);
    EXPECT_FALSE(d.dialog.isVisible());
    ASSERT_TRUE(d.dialog.GetResult());

    // The chosen account's name and address are joined as Name <address>, and the servers and user
    // come from its source files. Both passwords of the edited account end up empty.
    const KSTEmailAccount taken = d.dialog.ApplyTo(edited());
    EXPECT_EQ(taken.EmailAddress, QStringLiteral("Evo <evo@shop.example>"));
    EXPECT_EQ(taken.SMTPServer, QStringLiteral("smtp.evo.example"));
    EXPECT_EQ(taken.User, QStringLiteral("evouser"));
    EXPECT_EQ(taken.POPServer, QStringLiteral("pop.evo.example"));
    EXPECT_EQ(taken.Password, QString());
    EXPECT_EQ(taken.POPPassword, QString());
}

TEST(DlgImportAccountSettingsTest, CancelAndAnEmptyHomeChangeNothing)
{
    QTemporaryDir home;
    twoPrograms(home.path());
    Dialog d(home.path());
    // A selected account is not taken when the dialog is cancelled: ApplyTo returns the given
    // account unchanged.
    d.tree->setCurrentItem(d.tree->topLevelItem(0)->child(0));
    QTest::mouseClick(d.cancel, Qt::LeftButton);
    EXPECT_FALSE(d.dialog.GetResult());
    const KSTEmailAccount kept = d.dialog.ApplyTo(edited());
    EXPECT_EQ(kept.EmailAddress, QStringLiteral("old@example.org"));
    EXPECT_EQ(kept.Password, QStringLiteral("secret"));

    QTemporaryDir empty;
    // With no config files both list nodes still appear but stay empty, so OK never enables.
    // Escape closes the dialog as a rejection.
    Dialog none(empty.path());
    EXPECT_EQ(none.tree->topLevelItem(0)->childCount(), 0);
    EXPECT_EQ(none.tree->topLevelItem(1)->childCount(), 0);
    EXPECT_FALSE(none.ok->isEnabled());
    QTest::keyClick(&none.dialog, Qt::Key_Escape);
    EXPECT_FALSE(none.dialog.isVisible());
    EXPECT_FALSE(none.dialog.GetResult());
    EXPECT_EQ(none.dialog.ApplyTo(edited()).SMTPServer, QStringLiteral("old.smtp"));
}

TEST(DlgImportAccountSettingsTest, ThePop3DialogsLinkTakesTheChosenAccountIntoItsFields)
{
    QTemporaryDir home;
    twoPrograms(home.path());
    // The link reads the mail programs of the user's home.
    struct ScopedHome {
        // Keeps the old HOME before the constructor overwrites it, and puts it back on scope exit
        // so later tests see the original value.
        QByteArray previous = qgetenv("HOME");
        explicit ScopedHome(const QString &path) { qputenv("HOME", path.toUtf8()); }
        ~ScopedHome() { qputenv("HOME", previous); }
    } scopedHome(home.path());

    KSTEmailAccount account = edited();
    account.POPUser = QStringLiteral("olduser");
    DlgPopAccount pop(account);
    auto *link = pop.findChild<QLabel *>(QStringLiteral("lblRetrieveSettings"));
    ASSERT_TRUE(link);
    bool chosen = false;
    // Fires once the link's modal dialog runs its event loop, then picks the second program's
    // account, chooses incoming settings and presses OK. If no import dialog is active it returns
    // early, leaving chosen false.
    QTimer::singleShot(0, [&] {
        auto *import = qobject_cast<DlgImportAccountSettings *>(QApplication::activeModalWidget());
        if (!import)
            return;
        auto *tree = import->findChild<QTreeWidget *>(QStringLiteral("tvwAccounts"));
        tree->setCurrentItem(tree->topLevelItem(1)->child(0));
        import->findChild<QRadioButton *>(QStringLiteral("optSMTPPOP3"))->click();
        import->findChild<QPushButton *>(QStringLiteral("cmdOK"))->click();
        chosen = true;
    });
    // Emitting the signal directly runs the link's handler before this call returns, so chosen is
    // already set when checked.
    Q_EMIT link->linkActivated(QStringLiteral("#"));
    ASSERT_TRUE(chosen);
    // The form takes the identity's name and bare address separately, and its password is emptied
    // as ApplyTo does.
    const PopAccountForm form = pop.form();
    EXPECT_EQ(form.name, QStringLiteral("Evo"));
    EXPECT_EQ(form.address, QStringLiteral("evo@shop.example"));
    EXPECT_EQ(form.popServer, QStringLiteral("pop.evo.example"));
    EXPECT_EQ(form.user, QStringLiteral("evouser"));
    EXPECT_EQ(form.password, QString());
}
