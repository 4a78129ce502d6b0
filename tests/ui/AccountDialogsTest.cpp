/*
 * Tests two account dialogs. The POP3 dialog refuses to accept while its server field is empty,
 * shows one message and marks the field's label red. The default-account dialog reports only
 * follow-up use for the account type set in the test, even with every box checked.
 */
#include "ui/AccountDialogs.h"

#include "ScriptedPrompts.h"
#include "TempHome.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

namespace {

// Returns the line edit at that position in findChildren order. QList::value gives nullptr past
// the end.
QLineEdit *editAt(QDialog &dialog, int index)
{
    return dialog.findChildren<QLineEdit *>().value(index);
}

TEST(AccountDialogs, PopDialogRefusesMissingFieldsAndMarksTheirLabels)
{
    ScriptedPrompts prompts;
    KSTEmailAccount account;
    account.EmailAddress = QStringLiteral("Ann <ann@example.org>");
    DlgPopAccount dialog(account);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Orbelle - Configure your POP3 Account"));
    // With the server field empty, accept() shows one message and leaves the dialog not accepted.
    dialog.accept();
    EXPECT_EQ(prompts.texts(), QStringList{QStringLiteral("Please enter your POP3 server")});
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    QLabel *serverLabel = nullptr;
    for (QLabel *label : dialog.findChildren<QLabel *>())
        if (label->text() == QLatin1String("Incoming Emails (POP3):"))
            serverLabel = label;
    ASSERT_NE(serverLabel, nullptr);
    EXPECT_TRUE(serverLabel->styleSheet().contains(QStringLiteral("red")));

    // The third line edit is taken as the server field. Filling it lets accept succeed, and the
    // fifth edit hides its text as a password.
    editAt(dialog, 2)->setText(QStringLiteral("pop.example.org"));
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.form().popServer, QStringLiteral("pop.example.org"));
    EXPECT_EQ(editAt(dialog, 4)->echoMode(), QLineEdit::Password);
}

TEST(AccountDialogs, DefaultDialogOffersNoInboxUseForADeliveryServiceLogin)
{
    KSTEmailAccount account;
    account.AccountName = QStringLiteral("me@example.org (Skyvern)");
    account.AccountType = kAccountTypeSkyvern;
    DlgSetDefaultAccount dialog(account);
    // Every box is checked, yet uses() still reports no subscription or removal use for this
    // account type.
    for (QCheckBox *box : dialog.findChildren<QCheckBox *>())
        box->setChecked(true);
    const DefaultAccountUses uses = dialog.uses();
    EXPECT_TRUE(uses.followUps);
    EXPECT_FALSE(uses.subscriptions);
    EXPECT_FALSE(uses.removals);
}

} // namespace
