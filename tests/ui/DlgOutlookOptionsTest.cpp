#include "ui/DlgOutlookOptions.h"

#include "core/Settings.h"

#include "TempHome.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>

#include <gtest/gtest.h>

namespace {

QString outlookOption(const char *key)
{
    return GetSetting(kProgramTitle, QStringLiteral("OutlookOptions"), QLatin1String(key), QStringLiteral("<absent>"));
}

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
    EXPECT_TRUE(start->isChecked());
    EXPECT_TRUE(bypass->isChecked());
    EXPECT_TRUE(remove->isChecked());
    EXPECT_EQ(space->currentText(), QStringLiteral("Personal Folders"));  // whatever was stored
    EXPECT_EQ(selectedFields(fields), (QStringList{QStringLiteral("Email1Address"), QStringLiteral("LastName")}));

    start->setChecked(false);
    bypass->setChecked(false);
    remove->setChecked(false);
    fields->item(0)->setSelected(true);  // "Anniversary"
    root->setText(QStringLiteral("/srv/mail/me"));
    dialog.accept();

    EXPECT_TRUE(dialog.GetResult());
    EXPECT_EQ(outlookOption("Start"), QStringLiteral("0"));
    EXPECT_EQ(outlookOption("BypassSecurity"), QStringLiteral("0"));
    EXPECT_EQ(outlookOption("SelectedFields"), QStringLiteral("Anniversary;Email1Address;LastName;"));
    EXPECT_EQ(outlookOption("MailRoot"), QStringLiteral("/srv/mail/me"));
    EXPECT_EQ(GetSetting(kProductName, QStringLiteral("Outlook"), QStringLiteral("Folder")), QStringLiteral("Personal Folders"));
    const KSTEmailAccount result = dialog.RetrieveAccount();
    EXPECT_EQ(result.AccountType, QStringLiteral("Outlook"));
    EXPECT_EQ(result.AccountName, QStringLiteral("Local mail"));
    EXPECT_FALSE(result.DeleteMessages);
}

TEST_F(DlgOutlookOptionsTest, CancelStoresNothing)
{
    DlgOutlookOptions dialog;
    dialog.findChild<QCheckBox *>(QStringLiteral("chkStart"))->setChecked(false);
    dialog.reject();
    EXPECT_FALSE(dialog.GetResult());
    EXPECT_EQ(outlookOption("Start"), QStringLiteral("<absent>"));
    EXPECT_EQ(outlookOption("SelectedFields"), QStringLiteral("<absent>"));
}

} // namespace
