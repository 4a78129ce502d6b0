/*
 * Tests DlgPreferences against settings under kProductName in a per-test data folder. It covers
 * which checkboxes and interval the dialog shows from stored values, and what OK and Cancel write.
 * It also checks that Help sends a manual page to the desktop URL handler, and that
 * ShowPreferences runs the dialog modally and reports OK. ScriptedPrompts collects any prompt
 * texts, which the OK test expects to stay empty.
 */
#include "ui/DlgPreferences.h"

#include "core/Settings.h"

#include "ScriptedPrompts.h"
#include "TempHome.h"

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

// A default no stored value equals, so a key never written is told apart from one saved empty.
const QString kAbsent = QStringLiteral("<absent>");

QString stored(const char *section, const char *key)
{
    return GetSetting(kProductName, QLatin1String(section), QLatin1String(key), kAbsent);
}

// Matches the full text including the & mnemonic, so callers pass "&OK", not "OK".
QPushButton *button(QWidget &dialog, const char *text)
{
    for (QPushButton *b : dialog.findChildren<QPushButton *>())
        if (b->text() == QLatin1String(text))
            return b;
    return nullptr;
}

template <typename T>
T *control(QWidget &dialog, const char *name)
{
    return dialog.findChild<T *>(QLatin1String(name));
}

// Takes the URLs the program hands to the desktop, so no browser starts.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Registering a handler for https routes QDesktopServices::openUrl to open(). The destructor
    // unregisters it, so later tests get the default handling back.
    UrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open"); }
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl &url) { urls << url; }
};

class DlgPreferencesTest : public DataFolderTest
{
protected:
    ScriptedPrompts prompts;
};

TEST_F(DlgPreferencesTest, ShowsTheStoredPreferencesAndTheirDefaults)
{
    SaveSetting(kProductName, QStringLiteral("Main"), QStringLiteral("Interval"), QStringLiteral("25"));
    SaveSetting(kProductName, QStringLiteral("Main"), QStringLiteral("AskRemovers"), QStringLiteral("0"));
    DlgPreferences dialog;
    EXPECT_EQ(dialog.objectName(), QStringLiteral("DlgOptions"));
    EXPECT_EQ(dialog.windowTitle(), kProductName);
    EXPECT_EQ(control<QLineEdit>(dialog, "EditInterval")->text(), QStringLiteral("25"));
    // Expected states when only Interval and AskRemovers are stored: AskRemovers follows its
    // stored 0, and the others show their defaults.
    const std::pair<const char *, bool> boxes[] = {
        {"CheckActive", false}, {"CheckExit", false}, {"CheckAskFrauds", true}, {"CheckAskSubscribers", true},
        {"CheckAskRemovers", false}, {"CheckReviewIncomingMails", true}, {"CheckExtensiveLogging", false}};
    for (const auto &[name, checked] : boxes) {
        ASSERT_NE(control<QCheckBox>(dialog, name), nullptr) << name;
        EXPECT_EQ(control<QCheckBox>(dialog, name)->isChecked(), checked) << name;
    }
    // CheckActive is off, so the interval box stays disabled until automatic tasks are turned on.
    EXPECT_FALSE(control<QLineEdit>(dialog, "EditInterval")->isEnabled()) << "the interval waits for automatic tasks";
    for (const char *text : {"&OK", "&Cancel", "&Help"})
        EXPECT_NE(button(dialog, text), nullptr) << text;
}

TEST_F(DlgPreferencesTest, OkSavesWhatTheUserChangedAndHidesTheDialog)
{
    DlgPreferences dialog;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // Checking CheckActive enables the interval box, as the next assertion requires.
    QTest::mouseClick(control<QCheckBox>(dialog, "CheckActive"), Qt::LeftButton);
    QLineEdit *interval = control<QLineEdit>(dialog, "EditInterval");
    ASSERT_TRUE(interval->isEnabled());
    interval->selectAll();
    // After typing 7.9 over the selection, the stored interval is 7.
    QTest::keyClicks(interval, QStringLiteral("7.9"));
    QTest::mouseClick(control<QCheckBox>(dialog, "CheckAskSubscribers"), Qt::LeftButton);
    QTest::mouseClick(control<QCheckBox>(dialog, "CheckExtensiveLogging"), Qt::LeftButton);
    QTest::mouseClick(button(dialog, "&OK"), Qt::LeftButton);

    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(stored("Settings", "Active"), QStringLiteral("1"));
    EXPECT_EQ(stored("Main", "Interval"), QStringLiteral("7"));
    EXPECT_EQ(stored("Main", "AskSubscribers"), QStringLiteral("0"));
    EXPECT_EQ(stored("Main", "ExtensiveLogging"), QStringLiteral("1"));
    // Untouched boxes are written too, with the defaults they showed.
    EXPECT_EQ(stored("Main", "AskFrauds"), QStringLiteral("1"));
    EXPECT_EQ(stored("Main", "CheckExit"), QStringLiteral("0"));
    EXPECT_TRUE(prompts.texts().isEmpty());
}

TEST_F(DlgPreferencesTest, CancelWritesNothingAndOkLeavesAnUntouchedIntervalAsStored)
{
    // A stored 7.9 that is never edited is written back as is, unlike a typed one.
    SaveSetting(kProductName, QStringLiteral("Main"), QStringLiteral("Interval"), QStringLiteral("7.9"));
    {
        DlgPreferences dialog;
        dialog.show();
        QTest::mouseClick(control<QCheckBox>(dialog, "CheckActive"), Qt::LeftButton);
        QTest::mouseClick(button(dialog, "&Cancel"), Qt::LeftButton);
        EXPECT_FALSE(dialog.isVisible());
    }
    // Cancel after toggling CheckActive leaves every key absent.
    for (const char *key : {"AskFrauds", "AskSubscribers", "AskRemovers", "CheckExit", "ReviewIncomingMails", "ExtensiveLogging"})
        EXPECT_EQ(stored("Main", key), kAbsent) << key;
    EXPECT_EQ(stored("Settings", "Active"), kAbsent);

    DlgPreferences dialog;
    dialog.show();
    QTest::mouseClick(button(dialog, "&OK"), Qt::LeftButton);
    EXPECT_EQ(stored("Main", "Interval"), QStringLiteral("7.9"));
    // OK writes Active as 0, because CheckActive starts unchecked.
    EXPECT_EQ(stored("Settings", "Active"), QStringLiteral("0"));
}

TEST_F(DlgPreferencesTest, HelpOpensTheAutomatedTasksTopic)
{
    UrlCatcher catcher;
    DlgPreferences dialog;
    dialog.show();
    // Help neither closes the dialog nor saves anything.
    QTest::mouseClick(button(dialog, "&Help"), Qt::LeftButton);
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_TRUE(catcher.urls[0].toString().endsWith(QLatin1String("/manual/automatedtasks.htm"))) << qPrintable(catcher.urls[0].toString());
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(stored("Settings", "Active"), kAbsent);
}

TEST_F(DlgPreferencesTest, ShowPreferencesIsModalAndReportsOk)
{
    QWidget owner;
    owner.show();
    // Queues a click on the named button for when ShowPreferences's modal loop runs. Before OK it
    // checks CheckActive, so that the save can be seen.
    const auto press = [](const char *text) {
        QTimer::singleShot(0, [text] {
            auto *modal = QApplication::activeModalWidget();
            ASSERT_NE(modal, nullptr);
            EXPECT_EQ(modal->objectName(), QStringLiteral("DlgOptions"));
            // Compares the text by content; comparing the two char pointers would compare
            // addresses.
            if (text == std::string("&OK"))
                control<QCheckBox>(*modal, "CheckActive")->setChecked(true);
            button(*modal, text)->click();
        });
    };
    press("&Cancel");
    // Cancel makes ShowPreferences return false and write nothing.
    EXPECT_FALSE(ShowPreferences(&owner));
    EXPECT_EQ(stored("Settings", "Active"), kAbsent);
    press("&OK");
    EXPECT_TRUE(ShowPreferences(&owner));
    EXPECT_EQ(stored("Settings", "Active"), QStringLiteral("1"));
}

} // namespace

#include "DlgPreferencesTest.moc"
