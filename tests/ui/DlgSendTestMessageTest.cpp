#include "ui/DlgSendTestMessage.h"

#include "TempHome.h"
#include "config/FollowUpList.h"
#include "core/Settings.h"
#include "delivery/TestMessageRequest.h"
#include "lists/QueryText.h"

#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

namespace {

class DlgSendTestMessageTest : public DataFolderTest
{
protected:
    void SetUp() override
    {
        // The |-separated list with a trailing | yields two addresses.
        SaveSetting(kProductName, QStringLiteral("TestAdrs"), QStringLiteral("Adres"), QStringLiteral("ann@example.org|bob@example.org|"));
        SaveSetting(kProductName, QStringLiteral("Main"), QStringLiteral("TestAddress"), QStringLiteral("bob@example.org"));
        campaign->DatabaseTableList = {QStringLiteral("EmailAddress"), QStringLiteral("FirstName"), QStringLiteral("City")};
        // The first default is the empty marker, so Values() shows it as an empty string.
        campaign->DefaultValues = QString(kEmptyDefaultValue) + kDefaultValueEnd + QStringLiteral("Friend") + kDefaultValueEnd
                                  + QStringLiteral("Leeds") + kDefaultValueEnd;
    }

    static QPushButton *button(QDialog *dialog, const QString &text)
    {
        for (QPushButton *b : dialog->findChildren<QPushButton *>())
            if (b->text() == text)
                return b;
        return nullptr;
    }

    std::shared_ptr<FollowUpList> campaign = FollowUpList::NewCampaign(QStringLiteral("Garden News"));
};

TEST_F(DlgSendTestMessageTest, ShowsTheRememberedAddressesAndOneEditableValuePerField)
{
    TestMessageRequest request(campaign);
    DlgSendTestMessage dialog(request);
    dialog.Initialize();
    // Empty field names make SetDefault return false.
    EXPECT_FALSE(dialog.SetDefault({}, QString()));
    ASSERT_TRUE(dialog.SetDefault(campaign->DatabaseTableList, campaign->DefaultValues));

    EXPECT_EQ(dialog.dialog()->windowTitle(), QStringLiteral("Orbelle - Send test message"));
    ASSERT_EQ(dialog.addressBox()->count(), 2);
    EXPECT_EQ(dialog.addressBox()->itemText(0), QStringLiteral("ann@example.org"));
    EXPECT_EQ(dialog.addressBox()->itemText(1), QStringLiteral("bob@example.org"));
    EXPECT_EQ(dialog.addressBox()->currentText(), QStringLiteral("bob@example.org"));
    EXPECT_EQ(dialog.FieldNames(), campaign->DatabaseTableList);
    EXPECT_EQ(dialog.Values(), (QStringList{QString(), QStringLiteral("Friend"), QStringLiteral("Leeds")}));
    // Column 0 holds field names and column 1 their values; row 1 is FirstName.
    EXPECT_FALSE(dialog.table()->item(1, 0)->flags() & Qt::ItemIsEditable) << "field names are not for editing";
    EXPECT_TRUE(dialog.table()->item(1, 1)->flags() & Qt::ItemIsEditable);
}

TEST_F(DlgSendTestMessageTest, SendHandsTheEntriesToTheRequestAndCancelLeavesItAlone)
{
    TestMessageRequest request(campaign);
    ASSERT_TRUE(request.SetDefaultFromCampaign());
    DlgSendTestMessage dialog(request);

    QTimer::singleShot(0, dialog.dialog(), [&] {
        dialog.addressBox()->setEditText(QStringLiteral("tess@example.org"));
        dialog.table()->item(1, 1)->setText(QStringLiteral("Tess"));
        // Cancel leaves the request's address and values as they were.
        button(dialog.dialog(), QStringLiteral("Cancel"))->click();
    });
    EXPECT_FALSE(dialog.EditFormHandler());
    EXPECT_EQ(request.Address(), QStringLiteral("bob@example.org"));
    EXPECT_EQ(request.Values().value(1), QStringLiteral("Friend"));

    QTimer::singleShot(0, dialog.dialog(), [&] {
        // The second run starts from the request again, so the cancelled edit is gone.
        EXPECT_EQ(dialog.addressBox()->currentText(), QStringLiteral("bob@example.org")) << "a cancelled edit is not kept";
        dialog.addressBox()->setEditText(QStringLiteral("tess@example.org"));
        dialog.table()->item(1, 1)->setText(QStringLiteral("Tess"));
        dialog.sendButton()->click();
    });
    EXPECT_TRUE(dialog.EditFormHandler());
    EXPECT_EQ(request.Address(), QStringLiteral("tess@example.org"));
    EXPECT_EQ(request.Values(), (QStringList{QString(), QStringLiteral("Tess"), QStringLiteral("Leeds")}));
}

} // namespace
