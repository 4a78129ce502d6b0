/*
 * Drives the main settings window through creating a campaign and editing its contacts. Scripted
 * prompts and modal handlers answer the campaign dialogs, and the campaign's list file is read
 * from the configuration database. Three addresses are then typed into the contacts viewer's grid,
 * and the test checks that each one is stored in the list file at once. A click on one record's
 * status cell must mark it negative, without any prompt along the way.
 */
#include "GuiTestSupport.h"
#include "config/ConfigDatabase.h"
#include "lists/SuppressionLists.h"
#include "ui/MyToolBarButton.h"
#include "ui/frmDatabaseView.h"
#include "ui/frmSettings.h"

#include "RawSql.h"
#include "ScriptedPrompts.h"
#include "TempHome.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// Types a value into a grid cell as a user does: the cell editor, the text, Enter.
void typeInto(QTableWidget *grid, int row, int column, const QString &text)
{
    grid->setCurrentCell(row, column);
    grid->editItem(grid->item(row, column));
    auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
    ASSERT_TRUE(editor) << "no cell editor";
    // Selecting all first makes the typed text replace whatever the cell held.
    editor->selectAll();
    QTest::keyClicks(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
    // The grid commits a closed editor's text from the event loop.
    EXPECT_TRUE(waitUntil([&] { return grid->item(row, column) && grid->item(row, column)->text() == text; })) << text.toStdString();
}

class ViewerGuiTest : public DataFolderTest
{
protected:
    ScriptedPrompts prompts;
};

TEST_F(ViewerGuiTest, EditContactsAddsRecordsAndMarksOneNegative)
{
    frmSettings window(true);
    window.LoadSettings();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The campaign name and an Ok answer are queued for the prompts the create command asks.
    prompts.queueInput(QStringLiteral("Spring Sale"));
    prompts.queueAnswer(PromptAnswer::Ok);
    // The list-fields handler is registered only once the contact-source dialog shows, then the
    // click on Ok there leads on to it.
    whenModalShows(QStringLiteral("DlgContactSource"), [](QWidget *dialog) {
        whenModalShows(QStringLiteral("DlgListFields"), clickOk);
        clickOk(dialog);
    });
    QTest::mouseClick(window.findChild<MyToolBarButton *>(QStringLiteral("toolBarCreateCampaign")), Qt::LeftButton);
    // The new campaign's list file is taken from the configuration database and queried directly
    // below.
    const QString listFile = RawValue(ConfigurationSetting(), QStringLiteral("SELECT DatabaseFile FROM Campaigns")).toString();
    ASSERT_FALSE(listFile.isEmpty());

    const qsizetype promptsBefore = prompts.texts().size();
    QAction *editContacts = window.Command(QStringLiteral("EditContacts"));
    ASSERT_TRUE(editContacts->isEnabled());
    QTest::mouseClick(window.findChild<MyToolBarButton *>(QStringLiteral("toolBarEditContacts")), Qt::LeftButton);
    frmDatabaseView *viewer = window.Viewer();
    ASSERT_TRUE(viewer);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer));
    // The title is expected with two spaces before the campaign name.
    EXPECT_EQ(viewer->windowTitle(), QStringLiteral("Orbelle - Edit Contacts of  Spring Sale"));
    QTableWidget *grid = viewer->grid();
    EXPECT_EQ(grid->rowCount(), 0);

    const int email = viewer->firstFieldColumn() + int(viewer->model()->FieldNames().indexOf(QStringLiteral("EmailAddress")));
    ASSERT_GE(email, viewer->firstFieldColumn()) << viewer->model()->FieldNames().join(QLatin1Char(',')).toStdString();
    const QStringList addresses = {QStringLiteral("ann@example.org"), QStringLiteral("Bob@example.org"), QStringLiteral("cid@example.org")};
    for (const QString &address : addresses) {
        QTest::keyClick(grid, Qt::Key_N, Qt::ControlModifier);
        // If Ctrl+N added no empty row, the command is triggered directly.
        if (grid->rowCount() == 0 || !grid->item(grid->rowCount() - 1, email)->text().isEmpty())
            viewer->command(QStringLiteral("NewRecord"))->trigger();   // a platform without key shortcuts
        typeInto(grid, grid->rowCount() - 1, email, address);
    }
    ASSERT_EQ(grid->rowCount(), 3);
    // Each typed address is expected in the list file's "Address List" table right away, with
    // Bob's capital kept.
    EXPECT_EQ(RawValue(listFile, QStringLiteral("SELECT COUNT(*) FROM \"Address List\"")).toInt(), 3);
    EXPECT_EQ(RawValue(listFile, QStringLiteral("SELECT COUNT(*) FROM \"Address List\" WHERE EmailAddress = 'Bob@example.org'")).toInt(), 1);

    // A click on Bob's status cell marks him negative.
    const QRect status = grid->visualItemRect(grid->item(1, viewer->statusColumn()));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, status.center());
    EXPECT_EQ(grid->item(1, viewer->statusColumn())->data(Qt::UserRole).toString(), QStringLiteral("Negative"));
    EXPECT_TRUE(IsOnNegativeList(QStringLiteral("bob@example.org"), QStringLiteral("Spring Sale")));
    // The unclicked record keeps the Valid status.
    EXPECT_EQ(grid->item(0, viewer->statusColumn())->data(Qt::UserRole).toString(), QStringLiteral("Valid"));

    viewer->command(QStringLiteral("Close"))->trigger();
    EXPECT_TRUE(waitUntil([&] { return !window.Viewer(); }));
    // The viewer asked nothing on the way.
    EXPECT_EQ(prompts.texts().size(), promptsBefore) << prompts.texts().join(QLatin1Char('|')).toStdString();
}

} // namespace
