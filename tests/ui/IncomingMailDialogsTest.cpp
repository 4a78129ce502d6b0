/*
 * Tests two dialogs for incoming mail: the review of a fetched batch, and the list of subject
 * words that mark a message as returned mail. Each test works in a temporary home folder and
 * drives the dialog by setting its widgets or clicking buttons found by caption. It then checks
 * what accept() wrote to the stored settings. ScriptedPrompts is given its answers before the
 * clicks that raise the prompts, and later returns the text of each prompt shown.
 */
#include "core/Settings.h"
#include "inbox/MessageClassifier.h"
#include "ui/DlgBadmail.h"
#include "ui/DlgReviewIncoming.h"

#include "ScriptedPrompts.h"
#include "TempHome.h"

#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>

namespace {

// Returns the first push button whose caption matches exactly, so "Add..." must include its dots;
// gives null when no button matches.
QPushButton *button(QDialog &dialog, const QString &text)
{
    for (QPushButton *b : dialog.findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// The tree as indented lines.
void collect(QTreeWidgetItem *item, int depth, QStringList &lines)
{
    // Each level adds two spaces before the column 0 text, and children follow their parent depth
    // first, so the expected list reads as an indented outline.
    lines << QString(depth * 2, QLatin1Char(' ')) + item->text(0);
    for (int i = 0; i < item->childCount(); ++i)
        collect(item->child(i), depth + 1, lines);
}

// The batch holds one subscription to a double opt-in campaign and one bounce. The tree files the
// subscription under its campaign and lists the bounce under Bounced Emails by the address found
// in the bounce text, not by the daemon sender.
TEST(IncomingMailDialogs, TheReviewShowsTheBatchAndCanBeTurnedOff)
{
    TempHome home;
    CampaignCollection campaigns;
    auto campaign = std::make_shared<FollowUpList>();
    // The accented character checks that a non-ASCII campaign name is matched and shown unchanged.
    campaign->ListName = QStringLiteral("Caf\u00e9 News");
    campaign->UseDoubleOptIn = true;
    campaigns.Add(campaign, campaign->ListName);
    NelMessage join;
    join.MsgOrigAddress = QStringLiteral("ann@example.org");
    join.MsgSubject = QStringLiteral("Subscribe Caf\u00e9 News");
    join.RelevantFor = QStringLiteral("Caf\u00e9 News|2|");
    NelMessage bounce;
    bounce.MsgOrigAddress = QStringLiteral("MAILER-DAEMON@mx.example.net");
    bounce.MsgSubject = QStringLiteral("failure notice");
    bounce.MsgText = QStringLiteral("<bob@example.org>:\nSorry, no mailbox here by that name. (#5.1.1)\n");
    bounce.MessageProcessType = kUndeliverable;
    bounce.RelevantFor = QStringLiteral("Caf\u00e9 News|6|");

    DlgReviewIncoming dialog({join, bounce}, campaigns);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Orbelle - Process Incoming Emails"));
    QStringList lines;
    for (int i = 0; i < dialog.tree()->topLevelItemCount(); ++i)
        collect(dialog.tree()->topLevelItem(i), 0, lines);
    // An Unsubscribe Requests heading appears although the batch has none, and the subscription
    // heading carries the note about the confirmation request.
    EXPECT_EQ(lines, QStringList({QStringLiteral("Messages Related to Campaigns"), QStringLiteral("  Caf\u00e9 News"),
                                  QStringLiteral("    Subscription Requests - Will Send Confirmation Request"),
                                  QStringLiteral("      FROM: ann@example.org SUBJ: Subscribe Caf\u00e9 News"),
                                  QStringLiteral("    Unsubscribe Requests"), QStringLiteral("Bounced Emails"),
                                  QStringLiteral("  FROM: bob@example.org SUBJ: failure notice")}));
    // Ticking the first checkbox found and accepting stores ReviewIncomingMails as "0", which is
    // what turns the review off.
    dialog.findChild<QCheckBox *>()->setChecked(true);
    dialog.accept();
    EXPECT_EQ(GetSetting(kProductName, QStringLiteral("Main"), QStringLiteral("ReviewIncomingMails")), QStringLiteral("0"));
}

// The list starts with twelve words. The blank first answer adds nothing and the second adds a
// word, so removing row 0 brings the count back to twelve with the new word last.
TEST(IncomingMailDialogs, BadmailWordsAreAddedRemovedAndStoredOnOk)
{
    TempHome home;
    ScriptedPrompts prompts;
    DlgBadmail dialog;
    EXPECT_EQ(dialog.words().size(), 12);
    prompts.queueInput(QStringLiteral("   "));
    prompts.queueInput(QStringLiteral("Unzustellbar"));
    button(dialog, QStringLiteral("Add..."))->click();
    button(dialog, QStringLiteral("Add..."))->click();
    // Both clicks show the same prompt text, including the one whose answer was only spaces.
    EXPECT_EQ(prompts.texts(), QStringList(2, QStringLiteral("Please enter a new subject line that indicates that a message is a returned email:")));
    dialog.findChild<QListWidget *>()->setCurrentRow(0);
    button(dialog, QStringLiteral("Remove"))->click();
    EXPECT_EQ(dialog.words().size(), 12);
    EXPECT_EQ(dialog.words().last(), QStringLiteral("Unzustellbar"));
    dialog.accept();
    // The list is stored only on accept. Afterwards a subject starting with the new word counts as
    // returned mail, and the second check holds only because row 0 was the word that matched it.
    EXPECT_TRUE(IsBadMailSubject(QStringLiteral("Unzustellbar: Ihre Nachricht"), BadmailWords()));
    EXPECT_FALSE(IsBadMailSubject(QStringLiteral("Nondeliverable mail"), BadmailWords()));
}

} // namespace
