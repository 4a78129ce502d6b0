/*
 * Tests DlgOutlookOptions against settings kept in DataFolderTest's per-test data folder. The
 * dialog opens on stored values or defaults. On accept only, it writes its options under
 * OutlookOptions and the folder under Outlook. RetrieveAccount returns the shown account with its
 * type set to Outlook. outlookOption reads one stored option, and selectedFields lists the
 * selected rows.
 */
#include "ui/DlgOutlookOptions.h"

#include "core/Settings.h"

#include "GuiTestSupport.h"
#include "TempHome.h"
#include "mailclients/OutlookOptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// The <absent> default tells an option never written apart from one saved as an empty string.
QString outlookOption(const char *key)
{
    return GetSetting(kProgramTitle, QStringLiteral("OutlookOptions"), QLatin1String(key), QStringLiteral("<absent>"));
}

// Walks rows in display order, so the result follows the list, not the stored order;
// LastName;Email1Address; therefore shows as Email1Address then LastName.
QStringList selectedFields(QListWidget *list)
{
    QStringList names;
    for (int row = 0; row < list->count(); ++row) {
        if (list->item(row)->isSelected())
            names << list->item(row)->text();
    }
    return names;
}

class DlgOutlookOptionsTest : public DataFolderTest
{
};

TEST_F(DlgOutlookOptionsTest, OpensOnTheStoredOptionsAndOkStoresThem)
{
    // Field names are stored each ended by a semicolon.
    SaveSetting(kProgramTitle, QStringLiteral("OutlookOptions"), QStringLiteral("SelectedFields"), QStringLiteral("LastName;Email1Address;"));
    SaveSetting(kProductName, QStringLiteral("Outlook"), QStringLiteral("Folder"), QStringLiteral("Archive Store"));
    KSTEmailAccount account;
    account.AccountName = QStringLiteral("Local mail");
    account.AccountType = QStringLiteral("Mapi");
    account.DeleteMessages = true;

    DlgOutlookOptions dialog;
    dialog.DisplayAccountSettings(account);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Orbelle - Outlook Options"));
    auto *start = dialog.findChild<QCheckBox *>(QStringLiteral("chkStart"));
    auto *space = dialog.findChild<QComboBox *>(QStringLiteral("cboNamespace"));
    auto *bypass = dialog.findChild<QCheckBox *>(QStringLiteral("chkBypassSecurity"));
    auto *remove = dialog.findChild<QCheckBox *>(QStringLiteral("chkDeleteMessages"));
    auto *fields = dialog.findChild<QListWidget *>(QStringLiteral("lstFields"));
    auto *root = dialog.findChild<QLineEdit *>(QStringLiteral("txtMailRoot"));
    ASSERT_TRUE(start && space && bypass && remove && fields && root);
    // Start and BypassSecurity were never stored yet show checked, so they default to on;
    // DeleteMessages comes from the account.
    EXPECT_TRUE(start->isChecked());
    EXPECT_TRUE(bypass->isChecked());
    EXPECT_TRUE(remove->isChecked());
    EXPECT_EQ(space->currentText(), QStringLiteral("Archive Store"));
    EXPECT_EQ(selectedFields(fields), (QStringList{QStringLiteral("Email1Address"), QStringLiteral("LastName")}));

    start->setChecked(false);
    bypass->setChecked(false);
    remove->setChecked(false);
    // Selecting Anniversary and dropping LastName makes the saved string
    // Anniversary;Email1Address;, again in list order.
    fields->item(0)->setSelected(true);  // "Anniversary"
    fields->findItems(QStringLiteral("LastName"), Qt::MatchExactly).constFirst()->setSelected(false);
    root->setText(QStringLiteral("/srv/mail/me"));
    dialog.accept();

    EXPECT_TRUE(dialog.GetResult());
    EXPECT_EQ(outlookOption("Start"), QStringLiteral("0"));
    EXPECT_EQ(outlookOption("BypassSecurity"), QStringLiteral("0"));
    EXPECT_EQ(outlookOption("SelectedFields"), QStringLiteral("Anniversary;Email1Address;"));
    EXPECT_EQ(outlookOption("MailRoot"), QStringLiteral("/srv/mail/me"));
    // The folder is written back under the product section as it was shown.
    EXPECT_EQ(GetSetting(kProductName, QStringLiteral("Outlook"), QStringLiteral("Folder")), QStringLiteral("Archive Store"));
    // RetrieveAccount changes the type from Mapi to Outlook, keeps the name and takes the
    // unchecked delete box.
    const KSTEmailAccount result = dialog.RetrieveAccount();
    EXPECT_EQ(result.AccountType, QStringLiteral("Outlook"));
    EXPECT_EQ(result.AccountName, QStringLiteral("Local mail"));
    EXPECT_FALSE(result.DeleteMessages);
}

TEST_F(DlgOutlookOptionsTest, NothingStoredShowsTheDefaultFolders)
{
    DlgOutlookOptions dialog;
    // With no stored folder the namespace box falls back to Personal Folders.
    EXPECT_EQ(dialog.findChild<QComboBox *>(QStringLiteral("cboNamespace"))->currentText(), QStringLiteral("Personal Folders"));
    auto *contacts = dialog.findChild<QLineEdit *>(QStringLiteral("txtContactsRoot"));
    ASSERT_TRUE(contacts);
    EXPECT_TRUE(contacts->text().isEmpty());
    EXPECT_EQ(contacts->placeholderText(), ContactsRoot());
    dialog.accept();
    // An empty box stays empty, so the default keeps following the home folder.
    EXPECT_EQ(outlookOption("ContactsRoot"), QString());
}

TEST_F(DlgOutlookOptionsTest, BrowseChoosesTheFolderOfContactFolders)
{
    // A stored ContactsRoot fills the box, and Browse replaces it with the folder typed into the
    // chooser.
    const QString chosen = home.file(QStringLiteral("address books"));
    ASSERT_TRUE(QDir().mkpath(chosen + QStringLiteral("/Friends")));
    SaveSetting(kProgramTitle, QStringLiteral("OutlookOptions"), QStringLiteral("ContactsRoot"), home.file(QStringLiteral("old")));

    DlgOutlookOptions dialog;
    auto *contacts = dialog.findChild<QLineEdit *>(QStringLiteral("txtContactsRoot"));
    ASSERT_TRUE(contacts);
    EXPECT_EQ(contacts->text(), home.file(QStringLiteral("old")));
    // whenModalShows answers the chooser named contactsRootDialog once it opens; Return in its
    // name box accepts the typed folder.
    whenModalShows(QStringLiteral("contactsRootDialog"), [chosen](QWidget *chooser) {
        auto *name = chooser->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(name);
        name->setText(chosen);
        QTest::keyClick(name, Qt::Key_Return);
    });
    QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("contactsRootBrowse")), Qt::LeftButton);
    EXPECT_EQ(contacts->text(), chosen);
    clickOk(&dialog);
    // After OK both the stored option and ContactsRoot() follow the chosen folder.
    EXPECT_EQ(outlookOption("ContactsRoot"), chosen);
    EXPECT_EQ(ContactsRoot(), chosen);
}

TEST_F(DlgOutlookOptionsTest, CancelStoresNothing)
{
    DlgOutlookOptions dialog;
    dialog.findChild<QCheckBox *>(QStringLiteral("chkStart"))->setChecked(false);
    // Reject writes none of the options, not even the defaults that OK writes.
    dialog.reject();
    EXPECT_FALSE(dialog.GetResult());
    EXPECT_EQ(outlookOption("Start"), QStringLiteral("<absent>"));
    EXPECT_EQ(outlookOption("SelectedFields"), QStringLiteral("<absent>"));
}

} // namespace
