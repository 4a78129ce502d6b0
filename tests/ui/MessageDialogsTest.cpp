/*
 * Drives the template-selection and signature-editing dialogs as a user would, by finding their
 * child widgets, clicking them and then reading what each dialog reports. Each test first creates
 * a TempHome that lives for the whole test, before any stationery is installed or any signatures
 * are written or read. The template dialog gets file names from a chooser injected with
 * SetFileChooser. The signature dialog's name prompts and delete confirmations are answered by
 * ScriptedPrompts, from answers queued beforehand and used in the order the dialog asks.
 */
#include "messages/Signatures.h"
#include "messages/Stationery.h"
#include "ui/DlgSelectTemplate.h"
#include "ui/DlgSignatures.h"

#include "ScriptedPrompts.h"
#include "TempHome.h"

#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

namespace {

// Matches the visible caption exactly, ellipsis included, and returns null when no button has that
// text; the callers click the result without checking it.
QPushButton *buttonNamed(QDialog &dialog, const QString &text)
{
    for (QPushButton *b : dialog.findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// Indexes radio buttons in findChildren order, and at() needs the index to be in range; the tests
// use index 1 as the file choice and index 2 as the stationery choice.
QRadioButton *choice(QDialog &dialog, int index)
{
    return dialog.findChildren<QRadioButton *>().at(index);
}

TEST(DlgSelectTemplate, OffersBlankFileOrStationery)
{
    TempHome home;
    ASSERT_TRUE(InstallStationeryLibrary());
    {
        DlgSelectTemplate dialog;
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Orbelle - Select a template"));
        // The list holds one entry per installed stationery name, so its count is compared with
        // StationeryNames() rather than with a fixed number.
        EXPECT_EQ(dialog.findChild<QListWidget *>()->count(), StationeryNames().size());
        // Clicking Create Message without changing anything accepts the default: a blank message
        // with no stationery to merge.
        buttonNamed(dialog, QStringLiteral("Create Message"))->click();
        EXPECT_TRUE(dialog.GetResult());
        EXPECT_EQ(dialog.GetSelection(), QStringLiteral("Blank Email"));
        EXPECT_FALSE(dialog.GetMergeStationery());
    }
    {
        DlgSelectTemplate dialog;
        auto *list = dialog.findChild<QListWidget *>();
        // A double-click on an item selects that stationery and accepts, so the selection is the
        // second name and merging is on.
        Q_EMIT list->itemDoubleClicked(list->item(1));
        EXPECT_TRUE(dialog.GetResult());
        EXPECT_EQ(dialog.GetSelection(), StationeryNames().at(1));
        EXPECT_TRUE(dialog.GetMergeStationery());
    }
    {
        // The stationery choice with none marked starts blank.
        DlgSelectTemplate dialog;
        choice(dialog, 2)->setChecked(true);
        dialog.accept();
        EXPECT_EQ(dialog.GetSelection(), QStringLiteral("Blank Email"));
    }
}

TEST(DlgSelectTemplate, AFileChoiceNeedsARealFileName)
{
    TempHome home;
    DlgSelectTemplate dialog;
    // The chooser hands these out one per accept. The first four (a wildcard pattern, a name with
    // no extension, a dot-file and an empty answer) must each leave the dialog unaccepted with an
    // empty selection.
    QStringList answers = {QStringLiteral("/docs/*.txt"), QStringLiteral("/docs/README"), QStringLiteral("/docs/.hidden"),
                           QString(), QStringLiteral("/docs/offer.html")};
    QString presetSeen;
    // The third argument is the filter the dialog offers; only the last one seen is kept and
    // checked at the end.
    dialog.SetFileChooser([&](const QString &, const QString &, const QString &preset) {
        presetSeen = preset;
        return answers.takeFirst();
    });
    choice(dialog, 1)->setChecked(true);
    // Each accept calls the chooser once, so pass i uses answers[i] and the fifth accept gets the
    // real file.
    for (int i = 0; i < 4; ++i) {
        dialog.accept();
        EXPECT_FALSE(dialog.GetResult()) << i;
        EXPECT_TRUE(dialog.GetSelection().isEmpty());
    }
    dialog.accept();
    EXPECT_TRUE(dialog.GetResult());
    EXPECT_EQ(dialog.GetSelection(), QStringLiteral("/docs/offer.html"));
    EXPECT_FALSE(dialog.GetMergeStationery());
    EXPECT_EQ(presetSeen, QStringLiteral("*.txt; *.htm; *.html; *.shtml; *.obe"));
}

TEST(DlgSignatures, AddsEditsDeletesAndWritesOnOkOnly)
{
    TempHome home;
    ScriptedPrompts prompts;
    // Seeds two signatures, one with empty text, so the dialog opens with rows Short and Empty.
    ASSERT_TRUE(WriteSignatures({{QStringLiteral("Short"), QStringLiteral("Ann")}, {QStringLiteral("Empty"), QString()}}));
    {
        DlgSignatures dialog;
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Orbelle - Edit Signatures"));
        auto *names = dialog.findChild<QListWidget *>();
        auto *text = dialog.findChild<QPlainTextEdit *>();
        // No row is current when the dialog opens, so the text editor starts disabled.
        EXPECT_FALSE(text->isEnabled());
        names->setCurrentRow(0);
        EXPECT_EQ(text->toPlainText(), QStringLiteral("Ann"));
        text->setPlainText(QStringLiteral("Ann Lee"));

        // Two inputs are queued because the first name collides: the dialog shows a refusal, then
        // asks again and takes the second answer, as the three prompt texts below record.
        prompts.queueInput(QStringLiteral("Short"));
        prompts.queueInput(QStringLiteral("Long"));
        buttonNamed(dialog, QStringLiteral("Add..."))->click();
        EXPECT_EQ(prompts.texts(), QStringList({"Please enter a name for your new signature:",
                                                "Sorry, but a signature named 'Short' already exists. Please choose a different name.",
                                                "Please enter a name for your new signature:"}));
        EXPECT_EQ(names->currentItem()->text(), QStringLiteral("Long"));
        EXPECT_TRUE(text->isEnabled());
        EXPECT_TRUE(text->toPlainText().isEmpty());
        text->setPlainText(QStringLiteral("Best regards"));

        // A null input stands for a cancelled prompt; the count stays at three, so no row was
        // added.
        prompts.queueInput(std::nullopt);
        buttonNamed(dialog, QStringLiteral("Add..."))->click();
        EXPECT_EQ(names->count(), 3);

        names->setCurrentRow(1);
        // Answering No to the Yes/No confirmation leaves the list unchanged.
        prompts.queueAnswer(PromptAnswer::No);
        buttonNamed(dialog, QStringLiteral("Delete"))->click();
        EXPECT_EQ(prompts.texts().last(), QStringLiteral("Do you really want to delete 'Empty'?"));
        EXPECT_EQ(prompts.requests().last().buttons, PromptButtons::YesNo);
        EXPECT_EQ(names->count(), 3);
        // Rejecting drops the edit made to Short, so storage still holds Ann afterwards.
        dialog.reject();
    }
    EXPECT_EQ(ReadSignatures().first().text, QStringLiteral("Ann"));

    // A fresh dialog reloads from storage, so row 1 is Empty again. Deleting it, adding Long and
    // accepting writes exactly two signatures.
    DlgSignatures dialog;
    auto *names = dialog.findChild<QListWidget *>();
    names->setCurrentRow(1);
    prompts.queueAnswer(PromptAnswer::Yes);
    buttonNamed(dialog, QStringLiteral("Delete"))->click();
    prompts.queueInput(QStringLiteral("Long"));
    buttonNamed(dialog, QStringLiteral("Add..."))->click();
    dialog.findChild<QPlainTextEdit *>()->setPlainText(QStringLiteral("Best regards"));
    dialog.accept();
    EXPECT_EQ(ReadSignatures(), QList<Signature>({{QStringLiteral("Short"), QStringLiteral("Ann")},
                                                  {QStringLiteral("Long"), QStringLiteral("Best regards")}}));
}

} // namespace
