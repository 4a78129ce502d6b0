/*
 * Checks that the competitor-list dialog starts from the stored list, trims and adds typed
 * entries, skips a blank one, and removes the selected row. It writes the list back only on
 * accept. A rejected dialog with edits runs first, then a second dialog removes a row and is
 * accepted.
 */
#include "lists/SuppressionLists.h"
#include "ui/DlgBlockCompetitors.h"

#include "ScriptedPrompts.h"
#include "TempHome.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

namespace {

// Returns the first push button whose text matches exactly, or null when none does.
QPushButton *button(QDialog &dialog, const QString &text)
{
    for (QPushButton *b : dialog.findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

TEST(DlgBlockCompetitors, AddsRemovesAndSavesOnOkOnly)
{
    TempHome home;
    ScriptedPrompts prompts;
    ASSERT_TRUE(WriteCompetitorList({QStringLiteral("rival.com"), QStringLiteral("spy@other.org")}));
    {
        DlgBlockCompetitors dialog;
        EXPECT_EQ(dialog.entries(), ReadCompetitorList());
        auto *entry = dialog.findChild<QLineEdit *>();
        // An all-space entry adds nothing: the expected list after these clicks holds no blank
        // item.
        entry->setText(QStringLiteral("   "));
        button(dialog, QStringLiteral("Add to List"))->click();
        // Surrounding spaces are trimmed, so the list gains third.net.
        entry->setText(QStringLiteral(" third.net "));
        button(dialog, QStringLiteral("Add to List"))->click();
        dialog.findChild<QListWidget *>()->setCurrentRow(0);
        button(dialog, QStringLiteral("Remove"))->click();
        EXPECT_EQ(dialog.entries(), QStringList({QStringLiteral("spy@other.org"), QStringLiteral("third.net")}));
        // Rejecting throws away the edits, so the stored list stays as first written.
        dialog.reject();
    }
    EXPECT_EQ(ReadCompetitorList(), QStringList({QStringLiteral("rival.com"), QStringLiteral("spy@other.org")}));
    DlgBlockCompetitors dialog;
    dialog.findChild<QListWidget *>()->setCurrentRow(1);
    button(dialog, QStringLiteral("Remove"))->click();
    dialog.accept();
    EXPECT_EQ(ReadCompetitorList(), QStringList{QStringLiteral("rival.com")});
}

} // namespace
