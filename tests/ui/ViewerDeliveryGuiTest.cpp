/*
 * Runs a mailing through the user interface against real delivery servers and an SMTP sink. In the
 * first test, contacts are added in the contacts viewer of the main settings window, and one is
 * marked negative there. The stored mailing is then sent as the command-line send does, and the
 * test checks which addresses were delivered and the status the Sent Items page shows. The second
 * test stores a mailing scheduled two days ahead, sends it, then cancels its job from
 * DlgFUManager. It checks the confirmation and outcome prompts, the status in both the list and
 * the configuration store, and that nothing was delivered.
 */
#include "GuiTestSupport.h"
#include "ServiceDeliveryFixture.h"
#include "RawSql.h"
#include "config/ConfigDatabase.h"
#include "delivery/SendMailing.h"
#include "lists/SuppressionLists.h"
#include "ui/DlgFUManager.h"
#include "ui/MyToolBarButton.h"
#include "ui/frmDatabaseView.h"
#include "ui/frmSettings.h"

#include <QApplication>
#include <QLineEdit>
#include <QTableWidget>
#include <QTest>

#include <functional>
#include <QTreeWidget>

namespace {

class ViewerDelivery : public ServiceDeliveryFixture
{
protected:
    // The base setup runs first; the test is skipped without python3, which the SMTP sink needs.
    void SetUp() override
    {
        ServiceDeliveryFixture::SetUp();
        if (!QFile::exists(QStringLiteral("/usr/bin/python3")))
            GTEST_SKIP() << "no /usr/bin/python3 for the SMTP sink";
        // Each mail's To line holds the record's EmailAddress, so the first To address identifies
        // the record it came from.
        mailing->MsgToLine = QStringLiteral("<[EmailAddress]>");
        // The mailing is saved before the servers start so the send reads this To line.
        ASSERT_TRUE(mailing->SaveToAccess());
        ASSERT_TRUE(startServers()) << service.readAllStandardError().toStdString();
    }

    // Types into a freshly added, empty cell; an ASSERT here ends only this helper, and the
    // calling test goes on.
    static void typeInto(QTableWidget *grid, int row, int column, const QString &text)
    {
        grid->setCurrentCell(row, column);
        grid->editItem(grid->item(row, column));
        // The cell editor is found as the focused widget after editItem opens it.
        auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        ASSERT_TRUE(editor) << "no cell editor";
        QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
        // The grid commits the text from the event loop, so the helper waits until the item shows
        // it.
        EXPECT_TRUE(waitUntil([&] { return grid->item(row, column) && grid->item(row, column)->text() == text; })) << text.toStdString();
    }
};

TEST_F(ViewerDelivery, RecordsAddedInTheViewerAreMailedExceptTheOneMarkedNegative)
{
    // An empty list, so only the records typed in the viewer can be mailed.
    writeList({});
    frmSettings window(true);
    window.LoadSettings();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.SelectCampaign(CampaignKey(campaign->Identifier));

    QTest::mouseClick(window.findChild<MyToolBarButton *>(QStringLiteral("toolBarEditContacts")), Qt::LeftButton);
    frmDatabaseView *viewer = window.Viewer();
    ASSERT_TRUE(viewer);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer));
    QTableWidget *grid = viewer->grid();
    const QStringList fields = viewer->model()->FieldNames();
    // Grid columns are the model's field index offset by the viewer's first field column.
    const int email = viewer->firstFieldColumn() + int(fields.indexOf(QStringLiteral("EmailAddress")));
    const int name = viewer->firstFieldColumn() + int(fields.indexOf(QStringLiteral("FirstName")));
    const QList<std::pair<QString, QString>> people = {
        {QStringLiteral("ann@example.org"), QStringLiteral("Ann")},
        {QStringLiteral("ben@example.org"), QStringLiteral("Ben")},
        {QStringLiteral("cy@example.org"), QStringLiteral("Cy")},
    };
    for (const auto &[address, first] : people) {
        viewer->command(QStringLiteral("NewRecord"))->trigger();
        // NewRecord appends a row, so the last row is the new record.
        typeInto(grid, grid->rowCount() - 1, email, address);
        typeInto(grid, grid->rowCount() - 1, name, first);
    }
    ASSERT_EQ(grid->rowCount(), 3);
    // Row 2 is Cy, the third person added.
    grid->setCurrentCell(2, email);
    viewer->command(QStringLiteral("MarkNegative"))->trigger();
    // The status cell keeps its state in Qt::UserRole; marking also puts the address on the
    // campaign's negative list.
    EXPECT_EQ(grid->item(2, viewer->statusColumn())->data(Qt::UserRole).toString(), QStringLiteral("Negative"));
    EXPECT_TRUE(IsOnNegativeList(QStringLiteral("cy@example.org"), campaign->ListName));
    viewer->command(QStringLiteral("Close"))->trigger();
    // The viewer closes from the event loop, so Viewer() is polled until it is gone.
    EXPECT_TRUE(waitUntil([&] { return !window.Viewer(); }));

    // The stored mailing goes out as "orbelle send" sends it.
    QString errors;
    QTextStream err(&errors);
    // SendStoredMailing returns 0 on success and writes any errors to the stream shown on failure.
    EXPECT_EQ(SendStoredMailing(campaign->ListName, mailing->MailingName, err), 0) << errors.toStdString();
    // Two mails are awaited, one for Ann and one for Ben; Cy's negative mark keeps him out.
    const QList<ParsedMail> mails = delivered(2);
    QStringList addresses;
    for (const ParsedMail &mail : mails)
        addresses << mail.toList.value(0).address;
    // Sorted because the delivery order is not fixed.
    addresses.sort();
    EXPECT_EQ(addresses, (QStringList{QStringLiteral("ann@example.org"), QStringLiteral("ben@example.org")}));

    // The Sent Items page shows the mailing with the status the send stored.
    window.Command(QStringLiteral("SentItems"))->trigger();
    DlgFUManager *manager = window.Manager();
    ASSERT_TRUE(manager);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(manager));
    QTreeWidget *list = manager->MailingListView();
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_EQ(list->topLevelItem(0)->text(0), mailing->MsgSubject);
    EXPECT_EQ(list->topLevelItem(0)->text(1), kStatusSubmitted);
    manager->close();
}

} // namespace

namespace {

TEST_F(ViewerDelivery, CancellingAScheduledJobMarksTheMailingJobCanceledInListAndStore)
{
    writeList({{"ann@example.org", "Ann", "London"}, {"ben@example.org", "Ben", "Paris"}});
    // The delivery is two days ahead, so the job is still waiting when it is canceled.
    mailing->ChooseScheduledDelivery(QDateTime::currentDateTime().addDays(2));
    ASSERT_TRUE(mailing->SaveToAccess());
    QString errors;
    QTextStream err(&errors);
    ASSERT_EQ(SendStoredMailing(campaign->ListName, mailing->MailingName, err), 0) << errors.toStdString();

    DlgFUManager manager;
    manager.EditMailings(campaign);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&manager));
    QTreeWidget *list = manager.MailingListView();
    ASSERT_EQ(list->topLevelItemCount(), 1);
    list->setCurrentItem(list->topLevelItem(0));
    // Sending stored the job's log file name, which both prompts quote.
    ASSERT_FALSE(mailing->TMKLogfile.isEmpty());
    EXPECT_EQ(manager.command(QStringLiteral("CancelDelivery"))->text(), QStringLiteral("&Cancel Delivery..."));

    // The Yes answer is queued before the trigger so the confirmation prompt gets it.
    prompts.queueAnswer(PromptAnswer::Yes);
    manager.command(QStringLiteral("CancelDelivery"))->trigger();
    EXPECT_EQ(prompts.texts().last(), QStringLiteral("Do you really want to cancel the mailing ") + mailing->TMKLogfile + QStringLiteral(" ?"));
    const QString answer = QStringLiteral("The job ") + mailing->TMKLogfile + QStringLiteral(" has been canceled, delivery has been suspended.");
    // The outcome prompt comes after the service replies, so the test waits up to 20 seconds.
    EXPECT_TRUE(waitUntil([&] { return prompts.texts().size() > 1; }, 20000));
    EXPECT_EQ(prompts.texts().last(), answer);
    EXPECT_EQ(list->topLevelItem(0)->text(1), kStatusJobCanceled);
    // The status is also read straight from the configuration database, not only from the list.
    EXPECT_EQ(RawValue(ConfigurationSetting(), QStringLiteral("SELECT Status FROM Mailings")).toString(), kStatusJobCanceled);
    // A canceled job cannot be canceled again, and the wait cursor must be gone afterwards.
    EXPECT_FALSE(manager.command(QStringLiteral("CancelDelivery"))->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(delivered(0).isEmpty());
}

} // namespace
