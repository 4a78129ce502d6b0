/*
 * Tests five list dialogs by filling their widgets as a user would, then reading the result object
 * or the campaign fields written on accept. The password, query editor and table chooser dialogs
 * return their values through accessors. The options and default-values dialogs write into the
 * FollowUpList given to their constructor, and ScriptedPrompts records the messages the options
 * dialog shows while checking its fields.
 */
#include "ui/DlgAddressListOptions.h"
#include "ui/DlgDefaultValues.h"
#include "ui/DlgListPassword.h"
#include "ui/DlgQueryEditor.h"
#include "ui/DlgSelectTable.h"

#include "ScriptedPrompts.h"
#include "TempHome.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>

namespace {

TEST(ListDialogsTest, PasswordDialogMasksAndRemembers)
{
    DlgListPassword dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Please enter password"));
    auto *box = dialog.findChild<QLineEdit *>();
    EXPECT_EQ(box->echoMode(), QLineEdit::Password);
    box->setText(QStringLiteral("secret"));
    dialog.findChild<QCheckBox *>()->setChecked(true);
    // entry() reflects the current widget state without the dialog being accepted.
    EXPECT_EQ(dialog.entry().password, QStringLiteral("secret"));
    EXPECT_TRUE(dialog.entry().remember);
}

TEST(ListDialogsTest, QueryEditorShowsTheConditionsAndWritesTheGridBack)
{
    QueryEditorModel model;
    model.SetFieldNames({QStringLiteral("City"), QStringLiteral("Age")});
    model.SetOperators({QStringLiteral("="), QStringLiteral("begins with"), QStringLiteral("<")});
    model.Name = QStringLiteral("Cities");
    model.SetQuery(QStringLiteral("|nonex|\u00b1City\u00b1LIKE\u00b1Lon*\u00b1\u00b2"));
    DlgQueryEditor dialog(model);
    auto *operatorBox = qobject_cast<QComboBox *>(dialog.grid()->cellWidget(0, 2));
    ASSERT_TRUE(operatorBox);
    // The stored LIKE condition is shown as the "begins with" entry from the operator list passed
    // to SetOperators.
    EXPECT_EQ(operatorBox->currentText(), QStringLiteral("begins with"));
    EXPECT_EQ(dialog.grid()->item(0, 3)->text(), QStringLiteral("Lon*"));
    // The empty row after the only condition starts with AND as its joiner.
    EXPECT_EQ(qobject_cast<QComboBox *>(dialog.grid()->cellWidget(1, 0))->currentText(), QStringLiteral("AND"));

    qobject_cast<QComboBox *>(dialog.grid()->cellWidget(1, 1))->setCurrentText(QStringLiteral("Age"));
    qobject_cast<QComboBox *>(dialog.grid()->cellWidget(1, 2))->setCurrentText(QStringLiteral("<"));
    dialog.grid()->item(1, 3)->setText(QStringLiteral("30"));
    dialog.nameBox()->setText(QStringLiteral(" Young Londoners "));
    dialog.accept();
    // Accepting trims the name and appends the edited second row after the first condition, which
    // keeps its stored form.
    EXPECT_EQ(model.Name, QStringLiteral("Young Londoners"));
    EXPECT_EQ(model.GetQuery(), QStringLiteral("|nonex|\u00b1City\u00b1LIKE\u00b1Lon*\u00b1\u00b2AND\u00b1Age\u00b1<\u00b130\u00b1\u00b2"));
}

TEST(ListDialogsTest, TableChooserAnswersTheTableANewNameOrBack)
{
    TableChooserState state;
    state.tables = {QStringLiteral("Address List"), QStringLiteral("Leads")};
    state.useExisting = true;
    {
        DlgSelectTable dialog(state);
        // useExisting preselects the existing-table option; picking row 1 yields "Leads" with the
        // result "1".
        EXPECT_TRUE(dialog.existingOption()->isChecked());
        dialog.tableList()->setCurrentRow(1);
        dialog.okButton()->click();
        EXPECT_EQ(dialog.choice().table, QStringLiteral("Leads"));
        EXPECT_EQ(dialog.choice().result, QStringLiteral("1"));
    }
    {
        DlgSelectTable dialog(state);
        dialog.newOption()->setChecked(true);
        dialog.nameBox()->setText(QStringLiteral("  "));
        // A name made only of spaces keeps OK disabled.
        EXPECT_FALSE(dialog.okButton()->isEnabled());
        dialog.nameBox()->setText(QStringLiteral("Prospects"));
        dialog.okButton()->click();
        EXPECT_EQ(dialog.choice().table, QStringLiteral("Prospects"));
    }
    DlgSelectTable dialog(TableChooserState{});
    // With no tables, the new-table option is preselected and the name defaults to MailingList;
    // Back returns its own result value.
    EXPECT_TRUE(dialog.newOption()->isChecked());
    EXPECT_EQ(dialog.nameBox()->text(), QStringLiteral("MailingList"));
    dialog.backButton()->click();
    EXPECT_EQ(dialog.choice().result, QString(QChar(8)));
}

TEST(ListDialogsTest, OptionsDialogUndoesAClashingFieldAndRefusesNoAddress)
{
    TempHome home;
    ScriptedPrompts prompts;
    FollowUpList campaign;
    campaign.DatabaseFile = home.file(QStringLiteral("News.mdb"));
    campaign.DatabaseTable = QStringLiteral("Address List");
    campaign.DatabaseTableList = {QStringLiteral("EmailAddress"), QStringLiteral("Status"), QStringLiteral("Next")};
    campaign.FollowUpProgress = QStringLiteral("Status");
    campaign.NextFollowUp = QStringLiteral("Next");
    DlgAddressListOptions dialog(campaign);
    QComboBox *address = dialog.fieldList(AddressListOptions::FieldList::Address);
    // The address list starts with no selection because the campaign has no address field yet.
    EXPECT_EQ(address->currentIndex(), -1);
    // Row 1 is Status, which is already the progress field. The test emits activated itself
    // because setCurrentIndex does not emit it, and the dialog then warns and undoes the choice.
    address->setCurrentIndex(1);
    Q_EMIT address->activated(1);
    EXPECT_EQ(prompts.texts().last(),
              QStringLiteral("The mailing adress field must be different from the follow-up progress and the next schedule field!"));
    EXPECT_EQ(address->currentIndex(), -1);
    // Accepting with no address field shows a prompt and leaves the result Rejected.
    dialog.accept();
    EXPECT_EQ(prompts.texts().last(), QStringLiteral("Please select the field that contains the recipient's email address."));
    EXPECT_EQ(dialog.result(), QDialog::Rejected);

    // EmailAddress clashes with neither field, so accepting stores it along with the duplicates
    // flag.
    address->setCurrentIndex(0);
    Q_EMIT address->activated(0);
    dialog.duplicatesBox()->setChecked(true);
    dialog.accept();
    EXPECT_EQ(campaign.FollowUpAddress, QStringLiteral("EmailAddress"));
    EXPECT_TRUE(campaign.AllowDuplicates);
}

TEST(ListDialogsTest, DefaultValuesDialogStoresOneValuePerColumn)
{
    TempHome home;
    FollowUpList campaign;
    campaign.DatabaseTableList = {QStringLiteral("EmailAddress"), QStringLiteral("Name")};
    campaign.DefaultValues = QStringLiteral("\u00d1\u00d0Friend\u00d0");
    DlgDefaultValues dialog(campaign, campaign.DatabaseTableList);
    auto *table = dialog.findChild<QTableWidget *>();
    ASSERT_EQ(table->rowCount(), 2);
    // Stored values map to the columns in DatabaseTableList order, and the first column's stored
    // value is empty.
    EXPECT_EQ(table->item(1, 1)->text(), QStringLiteral("Friend"));
    table->item(0, 1)->setText(QStringLiteral("nobody@x.org"));
    dialog.accept();
    // The grid is written back in the same stored form, with row 0's new value first.
    EXPECT_EQ(campaign.DefaultValues, QStringLiteral("nobody@x.org\u00d0Friend\u00d0"));
}

} // namespace
