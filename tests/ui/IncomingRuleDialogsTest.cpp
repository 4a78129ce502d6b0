/*
 * Tests how a campaign stores its rules for recognising subscription and removal mails, and the
 * dialogs that edit those rules. StoreRule, RuleOf, StoreRuleAccount and AllowedDuplicateMode are
 * checked directly against FollowUpList fields. The dialogs are then driven through their named
 * child widgets, and accept() writes back into the campaign passed to the constructor. Each
 * direction keeps its rule in three pipe-terminated fields for subject, message text and To line,
 * and a rule kind fills only one of them.
 */
#include "config/EmailAccounts.h"
#include "config/KSTEmailAccount.h"
#include "ui/DlgAnalyzeReceipt.h"
#include "ui/DlgIncomingRules.h"

#include "TempHome.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>

namespace {

// The source literals are UTF-8, so converting with fromUtf8 keeps non-ASCII text intact.
QString u(const char *text)
{
    return QString::fromUtf8(text);
}

// Finds a child by type and object name. A missing widget is recorded as a non-fatal failure
// naming it, and the caller still receives null.
template <typename T>
T *child(QWidget &dialog, const char *name)
{
    T *widget = dialog.findChild<T *>(QString::fromLatin1(name));
    EXPECT_TRUE(widget) << name;
    return widget;
}

TEST(IncomingRules, EachKindStoresOneRuleAndClearsTheOthers)
{
    struct Case {
        IncomingRule rule;
        const char *subject, *text, *to;
    };
    // Words are trimmed, pipes inside a word are removed ("a|b" becomes "ab"), empty words are
    // dropped, and each kept word ends with a pipe. AllMail ignores its words and stores "*" in
    // the subject field.
    const QList<Case> cases = {
        {{RuleKind::AllMail, {u("ignored")}}, "*", "", ""},
        {{RuleKind::SubjectWords, {u("subscribe"), u(" join "), u("a|b"), u("")}}, "subscribe|join|ab|", "", ""},
        {{RuleKind::TextWords, {u("sign me up")}}, "", "sign me up|", ""},
        {{RuleKind::ToText, {u("[blank]")}}, "", "", "[blank]|"},
    };
    // Each case runs once for subscriptions and once for removals. All six fields start as "old|",
    // so the checks can see which fields the store clears and which it leaves alone.
    for (const bool removal : {false, true}) {
        for (const Case &c : cases) {
            FollowUpList campaign;
            campaign.SubjectToSubscribe = campaign.SubjectToUnsubscribe = u("old|");
            campaign.SubscribeMessageKeywords = campaign.UnsubscribeMessageKeywords = u("old|");
            campaign.SubscribeToLine = campaign.UnsubscribeToLine = u("old|");
            // The chosen direction's three fields are all rewritten, so the two fields this kind
            // does not use end up empty.
            StoreRule(campaign, removal, c.rule);
            const QStringList stored = removal ? QStringList{campaign.SubjectToUnsubscribe, campaign.UnsubscribeMessageKeywords, campaign.UnsubscribeToLine}
                                               : QStringList{campaign.SubjectToSubscribe, campaign.SubscribeMessageKeywords, campaign.SubscribeToLine};
            EXPECT_EQ(stored, QStringList({u(c.subject), u(c.text), u(c.to)})) << c.subject << c.text << c.to;
            // The other kind is left alone.
            EXPECT_EQ(removal ? campaign.SubjectToSubscribe : campaign.SubjectToUnsubscribe, u("old|"));
            // Reading the rule back must recover the kind, including AllMail, whose words are not
            // stored.
            IncomingRule read = RuleOf(campaign, removal);
            EXPECT_EQ(read.kind, c.rule.kind);
        }
    }
}

TEST(IncomingRules, AccountsAndDuplicateModes)
{
    TempHome home;
    AllEmailAccounts().Clear();
    // Registers a POP, an Outlook and a MAPI account, each keyed by its ID as text.
    for (const auto &[id, type] : {std::pair{3, kAccountTypePop}, {4, kAccountTypeOutlook}, {5, kAccountTypeMapi}}) {
        auto account = std::make_shared<KSTEmailAccount>();
        account->ID = id;
        account->AccountType = type;
        AllEmailAccounts().Add(account, QString::number(id));
    }
    FollowUpList campaign;
    // The folder is dropped for the POP account but kept, trimmed, for the Outlook account.
    StoreRuleAccount(campaign, false, 3, u("Inbox/Orders"));
    EXPECT_EQ(campaign.EmailAccountForSubscriptions, 3);
    EXPECT_TRUE(campaign.EmailFolderForSubscriptions.isEmpty());
    StoreRuleAccount(campaign, false, 4, u(" Inbox/Orders "));
    EXPECT_EQ(campaign.EmailFolderForSubscriptions, u("Inbox/Orders"));
    StoreRuleAccount(campaign, false, 5, QString());
    EXPECT_EQ(campaign.EmailAccountForSubscriptions, 5);
    // The MAPI account kept for subscriptions is stored as 0 for removals.
    StoreRuleAccount(campaign, true, 5, QString());
    EXPECT_EQ(campaign.EmailAccountForRemovals, 0);
    AllEmailAccounts().Clear();

    // Replacing and updating need the form's fields; the simple record falls back to "do not import".
    EXPECT_EQ(AllowedDuplicateMode(true, 3), 3);
    EXPECT_EQ(AllowedDuplicateMode(false, 3), 0);
    EXPECT_EQ(AllowedDuplicateMode(false, 2), 0);
    EXPECT_EQ(AllowedDuplicateMode(false, 1), 1);
    // A mode outside the known values falls back to 0 even when the form is used.
    EXPECT_EQ(AllowedDuplicateMode(true, 7), 0);
}

TEST(IncomingRuleDialogs, AnalyzingASamplePastedFromTheClipboard)
{
    // The argument is the delimiter between a field's name and its value in the sample.
    DlgAnalyzeReceipt dialog(u(";"));
    // Only lines containing the delimiter become fields, with trimmed names, so the heading line
    // and the last line are left out.
    QApplication::clipboard()->setText(u("Order\r\nFirst Name; Ann\r\nE-Mail; ann@example.org\r\nno delimiter here\r\n"));
    QTest::mouseClick(child<QPushButton>(dialog, "paste"), Qt::LeftButton);
    EXPECT_EQ(dialog.GetListOfFields(), QStringList({u("First Name"), u("E-Mail")}));
    // items() pairs each sample field with a target column, and "First Name" is matched to
    // "FirstName" despite the space.
    EXPECT_EQ(dialog.items({u("FirstName"), u("Email")}).first().TargetField, u("FirstName"));
    // GetResult stays false until the dialog is accepted.
    EXPECT_FALSE(dialog.GetResult());
    dialog.accept();
    EXPECT_TRUE(dialog.GetResult());
    // An XML sample switches to tag matching: the column "First" takes the tag "first", and the
    // item gets the end-of-line and default-delimiter settings.
    dialog.setSample(u("<XML><first>Ann</first></XML>"));
    EXPECT_TRUE(dialog.isXml());
    EXPECT_EQ(dialog.items({u("First")}).first(), (FormHandlerItem{u("First"), kEndOfLine, kDefaultDelimiter, u("first")}));
}

TEST(IncomingRuleDialogs, SubscriptionRulesStoreTheFormAndItsDuplicateHandling)
{
    TempHome home;
    FollowUpList campaign;
    campaign.ListName = u("Garden News");
    campaign.FollowUpAddress = u("EmailAddress");
    campaign.SubjectToSubscribe = u("join|");
    campaign.HandleDuplicateMode = 1;
    DlgSubscriptionRules dialog(campaign, {u("EmailAddress"), u("FirstName"), u("City")});
    // The stored subject words are read back as a SubjectWords rule.
    EXPECT_EQ(dialog.rule(), (IncomingRule{RuleKind::SubjectWords, {u("join")}}));
    // Without a sample, form parsing is off and the update option duplicate3 is disabled.
    EXPECT_FALSE(dialog.parseForm());
    EXPECT_FALSE(child<QRadioButton>(dialog, "duplicate3")->isEnabled());

    // Applying a sample with ":" turns parsing on and fills one grid row for each field line.
    dialog.applySample(u("First Name: Ann\nEmail Address: ann@example.org\nCity: Leeds\n"), u(":"));
    EXPECT_TRUE(dialog.parseForm());
    EXPECT_EQ(child<QTableWidget>(dialog, "grid")->rowCount(), 3);
    QTest::mouseClick(child<QRadioButton>(dialog, "duplicate3"), Qt::LeftButton);
    EXPECT_EQ(dialog.duplicateMode(), 3);
    // The sample's "Email Address" has no column of that name: the user picks one.
    qobject_cast<QComboBox *>(child<QTableWidget>(dialog, "grid")->cellWidget(1, 2))->setCurrentText(u("EmailAddress"));
    // rule2 selects message-text words, and the words box takes one word per line.
    QTest::mouseClick(child<QRadioButton>(dialog, "rule2"), Qt::LeftButton);
    child<QPlainTextEdit>(dialog, "words")->setPlainText(u("sign me up\nnewsletter"));
    dialog.accept();

    // Accepting stores the form with the sample labels as sources and the chosen columns as
    // targets. It keeps mode 3 and replaces the subject rule with the text words.
    EXPECT_TRUE(campaign.FormHandler.isActivated);
    EXPECT_EQ(campaign.FormHandler.Delimiter, u(":"));
    EXPECT_EQ(FormItemsOf(campaign.FormHandler),
              QList<FormHandlerItem>({{u("FirstName"), kEndOfLine, kDefaultDelimiter, u("First Name")},
                                      {u("EmailAddress"), kEndOfLine, kDefaultDelimiter, u("Email Address")},
                                      {u("City"), kEndOfLine, kDefaultDelimiter, u("City")}}));
    EXPECT_EQ(campaign.HandleDuplicateMode, 3);
    EXPECT_TRUE(campaign.SubjectToSubscribe.isEmpty());
    EXPECT_EQ(campaign.SubscribeMessageKeywords, u("sign me up|newsletter|"));

    // Going back to the simple record drops the update mode.
    DlgSubscriptionRules again(campaign, {u("EmailAddress"), u("FirstName")});
    // A campaign with a saved form opens with parsing already on.
    EXPECT_TRUE(again.parseForm());
    // Choosing the simple record resets the duplicate mode from 3 to 0, and the name column picked
    // there is saved to ExtractSenderNameField.
    QTest::mouseClick(child<QRadioButton>(again, "simple"), Qt::LeftButton);
    EXPECT_EQ(again.duplicateMode(), 0);
    child<QComboBox>(again, "nameField")->setCurrentText(u("FirstName"));
    again.accept();
    EXPECT_FALSE(campaign.FormHandler.isActivated);
    EXPECT_EQ(campaign.HandleDuplicateMode, 0);
    EXPECT_EQ(campaign.ExtractSenderNameField, u("FirstName"));
}

TEST(IncomingRuleDialogs, RemovalRulesChooseDeletionOrTheNegativeList)
{
    TempHome home;
    FollowUpList campaign;
    campaign.ListName = u("Garden News");
    campaign.UnsubscribeToLine = u("remove@shop.example|");
    DlgRemovalRules dialog(campaign);
    // The stored To-line rule is read back as ToText, and deletion, not the negative list, is the
    // initial choice.
    EXPECT_EQ(dialog.rule(), (IncomingRule{RuleKind::ToText, {u("remove@shop.example")}}));
    EXPECT_FALSE(dialog.useNegativeList());
    // rule0 is the all-mail kind, which stores no words, so the words box is disabled.
    QTest::mouseClick(child<QRadioButton>(dialog, "rule0"), Qt::LeftButton);
    EXPECT_FALSE(child<QPlainTextEdit>(dialog, "words")->isEnabled());
    QTest::mouseClick(child<QRadioButton>(dialog, "negative"), Qt::LeftButton);
    dialog.accept();
    // As in StoreRule's AllMail case, "*" goes to the subject field and the To-line field is
    // emptied.
    EXPECT_EQ(campaign.SubjectToUnsubscribe, u("*"));
    EXPECT_TRUE(campaign.UnsubscribeToLine.isEmpty());
    EXPECT_TRUE(campaign.UseNegativeList);
}

} // namespace
