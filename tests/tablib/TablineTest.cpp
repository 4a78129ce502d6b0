/*
 * Tests the Tabline widget, a strip of tabs built from a '|'-separated list of captions. The tests
 * cover how captions become tabs with access keys, where each tab is laid out in pixels and in
 * twips, how tips, enabled state and the active tab follow index and caption changes, how mouse
 * and keys select tabs, and how properties are saved and restored. Offsets are set in twips, 1440
 * per inch, so the tests convert pixels using the strip's logical DPI.
 */
#include "Tabline.h"

#include <QFontMetrics>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The ampersands give access keys P, H and M and stay in the caption text.
const QString kViews = QStringLiteral("&Plain Text|&HTML View|HT&ML Code");

QPoint centreOf(const Tabline &strip, int index)
{
    return strip.TabRect(index).center();
}

TEST(Tabline, CaptionListsBecomeTabsWithTheirAccessKeys)
{
    struct Case {
        const char *captions;
        QStringList tabs;
        const char *accessKeys;
    };
    // An empty list gives one tab 'Default', an empty caption between bars becomes a single space,
    // and a trailing ampersand gives no key. AccessKeys has one more character than there are
    // tabs, with a space for each tab that has no key.
    const Case cases[] = {
        {"", {"Default"}, "  "},
        {"One", {"One"}, "  "},
        {"a||b", {"a", " ", "b"}, "    "},
        {"&Plain Text|&HTML View|HT&ML Code", {"&Plain Text", "&HTML View", "HT&ML Code"}, " PHM"},
        {"Trailing&", {"Trailing&"}, "  "},
    };
    for (const Case &c : cases) {
        Tabline strip;
        strip.setCaptions(QString::fromUtf8(c.captions));
        ASSERT_EQ(strip.TabCount(), c.tabs.size()) << c.captions;
        for (int i = 0; i < strip.TabCount(); ++i)
            EXPECT_EQ(strip.TabCaption(i), c.tabs[i]) << c.captions << " tab " << i;
        // Captions() rejoins the tabs, so 'a||b' reads back as 'a| |b'.
        EXPECT_EQ(strip.Captions(), c.tabs.join(QLatin1Char('|'))) << c.captions;
        EXPECT_EQ(strip.AccessKeys(), QString::fromUtf8(c.accessKeys)) << c.captions;
    }
}

TEST(Tabline, TabsAreLaidOutFromTheOffsetWithTheSlantBetweenThem)
{
    for (const bool fake3D : {false, true}) {
        Tabline strip;
        strip.setFake3D(fake3D);
        // 20 pixels converted to twips at the strip's DPI, so the offset maps back to 20 pixels.
        strip.setTabsOffset(qRound(20 * 1440.0 / strip.logicalDpiX()));  // 20 pixels
        strip.setCaptions(kViews);
        QFont bold = strip.font();
        bold.setBold(true);
        const QFontMetrics metrics(bold);
        // The first tab starts after the offset plus a margin of 11 pixels with fake 3D and 9
        // without, for example at 29 when flat.
        int expectedLeft = 20 + (fake3D ? 11 : 9);
        for (int i = 0; i < strip.TabCount(); ++i) {
            const QRect r = strip.TabRect(i);
            const QSize text = metrics.size(Qt::TextShowMnemonic, strip.TabCaption(i));
            EXPECT_EQ(r.left(), expectedLeft) << "tab " << i << " fake3D " << fake3D;
            EXPECT_EQ(r.top(), 1);
            // Each tab is the size of its caption in bold with the mnemonic shown, plus 2 pixels
            // in width and height, with its top at 1.
            EXPECT_EQ(r.width(), text.width() + 2) << "tab " << i;
            EXPECT_EQ(r.height(), text.height() + 2) << "tab " << i;
            const double twips = 1440.0 / strip.logicalDpiX();
            // TabLeft and TabWidth report the same rectangle in twips.
            EXPECT_EQ(strip.TabLeft(i), qRound(r.left() * twips));
            EXPECT_EQ(strip.TabWidth(i), qRound(r.width() * twips));
            // The next tab starts kSlant pixels after this tab's right edge.
            expectedLeft = r.left() + r.width() + Tabline::kSlant;
        }
    }
}

TEST(Tabline, AStripTooLowForItsTabsGrowsToHoldThem)
{
    Tabline strip;
    strip.resize(300, 5);
    strip.setCaptions(kViews);
    // A strip resized to 5 pixels grows when captions are set, leaving at least 4 pixels below the
    // first tab's bottom.
    EXPECT_GE(strip.height() - 4, strip.TabRect(0).bottom() + 1);
    strip.resize(300, 80);
    strip.setCaptions(QStringLiteral("Other"));
    EXPECT_EQ(strip.height(), 80) << "a strip tall enough keeps its height";
}

TEST(Tabline, TipsFollowTheirTabsAndRecaptioningKeepsTheRemainingTabs)
{
    Tabline strip;
    strip.setCaptions(QStringLiteral("A|B|C"));
    // Tips are padded with empty entries to the number of tabs, and extra tips are dropped: one
    // tip on three tabs reads 'tip a||', and five tips read '1|2|3'.
    strip.setCaptionTips(QStringLiteral("tip a"));
    EXPECT_EQ(strip.CaptionTips(), QStringLiteral("tip a||"));
    strip.setCaptionTips(QStringLiteral("1|2|3|4|5"));
    EXPECT_EQ(strip.CaptionTips(), QStringLiteral("1|2|3"));
    ASSERT_TRUE(strip.setTabEnabled(1, false));

    // New captions keep the tips and disabled state of tabs that remain. The added fourth tab gets
    // an empty tip, and cutting to one tab keeps only the first tip.
    strip.setCaptions(QStringLiteral("A|B|C|D"));
    EXPECT_EQ(strip.CaptionTips(), QStringLiteral("1|2|3|"));
    EXPECT_FALSE(strip.TabEnabled(1));
    strip.setCaptions(QStringLiteral("X"));
    EXPECT_EQ(strip.CaptionTips(), QStringLiteral("1"));
}

TEST(Tabline, IndexesOutsideTheTabsAreIgnoredAndReadAsEmpty)
{
    Tabline strip;
    strip.setCaptions(QStringLiteral("A|B"));
    // Out-of-range indexes change nothing: getters return empty, false or 0, yet setTabEnabled
    // still returns true.
    for (const int index : {-1, 2, 100}) {
        strip.setTabCaption(index, QStringLiteral("X"));
        strip.setTabToolTip(index, QStringLiteral("X"));
        EXPECT_TRUE(strip.setTabEnabled(index, false));
        EXPECT_EQ(strip.TabCaption(index), QString()) << index;
        EXPECT_EQ(strip.TabToolTip(index), QString()) << index;
        EXPECT_FALSE(strip.TabEnabled(index)) << index;
        EXPECT_EQ(strip.TabLeft(index), 0) << index;
        EXPECT_EQ(strip.TabWidth(index), 0) << index;
    }
    EXPECT_EQ(strip.Captions(), QStringLiteral("A|B"));
    EXPECT_TRUE(strip.TabEnabled(0));
    EXPECT_TRUE(strip.TabEnabled(1));
}

TEST(Tabline, ActiveTabIsClampedToTheTabs)
{
    Tabline strip;
    strip.setCaptions(QStringLiteral("A|B|C"));
    // Each pair is a value set and the value read back. Values below 0 clamp to 0 and values past
    // the last tab clamp to 2.
    const std::pair<int, int> cases[] = {{-3, 0}, {0, 0}, {2, 2}, {3, 2}, {99, 2}};
    for (const auto &[set, expected] : cases) {
        strip.setActiveTab(set);
        EXPECT_EQ(strip.ActiveTab(), expected) << set;
    }
    strip.setCaptions(QStringLiteral("A"));
    EXPECT_EQ(strip.ActiveTab(), 0) << "fewer tabs pull the active one back";
}

TEST(Tabline, TheActiveTabCannotBeDisabled)
{
    Tabline strip;
    strip.setCaptions(kViews);
    strip.setActiveTab(1);
    QSignalSpy errors(&strip, &Tabline::Error);
    // Disabling the active tab is refused: the call returns false, the tab stays enabled, and one
    // Error is emitted with the code and text checked below.
    EXPECT_FALSE(strip.setTabEnabled(1, false));
    EXPECT_TRUE(strip.TabEnabled(1));
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors[0][0].value<quint32>(), 0x80040000u);
    EXPECT_EQ(errors[0][1].toString(), QStringLiteral("Active Tab can not be disabled"));

    // Other tabs can be disabled without an Error.
    EXPECT_TRUE(strip.setTabEnabled(2, false));
    EXPECT_FALSE(strip.TabEnabled(2));
    EXPECT_EQ(errors.count(), 1);
}

TEST(Tabline, AClickSelectsTheEnabledTabUnderTheMouse)
{
    Tabline strip;
    strip.setCaptions(kViews);
    strip.resize(400, 30);
    strip.show();
    ASSERT_TRUE(strip.setTabEnabled(2, false));
    QSignalSpy clicks(&strip, &Tabline::Click);

    QTest::mouseClick(&strip, Qt::LeftButton, {}, centreOf(strip, 1));
    EXPECT_EQ(strip.ActiveTab(), 1);
    ASSERT_EQ(clicks.count(), 1);
    EXPECT_TRUE(clicks[0][0].toBool());

    // Clicking the tab that is already active still emits Click.
    QTest::mouseClick(&strip, Qt::LeftButton, {}, centreOf(strip, 1));
    EXPECT_EQ(clicks.count(), 2) << "the active tab raises Click again";

    QTest::mouseClick(&strip, Qt::LeftButton, {}, centreOf(strip, 2));
    EXPECT_EQ(strip.ActiveTab(), 1) << "a disabled tab is not selected";
    // A point 3 pixels left of the first tab and the point at x 390 are both off every tab.
    QTest::mouseClick(&strip, Qt::LeftButton, {}, QPoint(strip.TabRect(0).left() - 3, 5));
    QTest::mouseClick(&strip, Qt::LeftButton, {}, QPoint(390, 5));
    EXPECT_EQ(clicks.count(), 2) << "neither a disabled tab nor the bare strip raises Click";
}

TEST(Tabline, TheTooltipIsTheTipOfTheTabUnderTheMouse)
{
    Tabline strip;
    strip.setCaptions(kViews);
    strip.setCaptionTips(QStringLiteral("Plain|Rendered|Source"));
    strip.resize(400, 30);
    strip.show();
    // The toolTip follows the pointer: the tip of the tab under it, or empty off the tabs.
    QTest::mouseMove(&strip, centreOf(strip, 2));
    EXPECT_EQ(strip.toolTip(), QStringLiteral("Source"));
    QTest::mouseMove(&strip, centreOf(strip, 0));
    EXPECT_EQ(strip.toolTip(), QStringLiteral("Plain"));
    QTest::mouseMove(&strip, QPoint(390, 5));
    EXPECT_EQ(strip.toolTip(), QString());
}

TEST(Tabline, KeysSelectTabsByAccessKeyAndSpaceSteps)
{
    struct Case {
        const char *captions;
        int active;
        QList<int> disabled;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int expectedActive;  // -1: nothing happens
    };
    const char *views = "&Plain Text|&HTML View|HT&ML Code";
    // M is the key of both tab 1 and tab 3. The search starts after the active tab and wraps, so
    // from 0 or 3 it picks 1, and from 1 or 2 it picks 3.
    const char *shared = "&Plain|HT&ML Code|&HTML View|&Mail";
    // Space steps to the next enabled tab and wraps to the first; when no other tab is enabled it
    // does nothing. A letter selects its tab with Alt, Shift or no modifier, but not when that tab
    // is disabled.
    const Case cases[] = {
        {views, 0, {}, Qt::Key_Space, {}, 1},
        {views, 2, {}, Qt::Key_Space, {}, 0},
        {views, 0, {1}, Qt::Key_Space, {}, 2},
        {views, 1, {0, 2}, Qt::Key_Space, {}, -1},
        {views, 0, {}, Qt::Key_M, {}, 2},
        {views, 0, {}, Qt::Key_H, Qt::AltModifier, 1},
        {views, 2, {}, Qt::Key_P, Qt::ShiftModifier, 0},
        {views, 0, {}, Qt::Key_Z, {}, -1},
        {views, 0, {1}, Qt::Key_H, {}, -1},
        // From the tab after the active one first, then from the start.
        {shared, 0, {}, Qt::Key_M, {}, 1},
        {shared, 1, {}, Qt::Key_M, {}, 3},
        {shared, 3, {}, Qt::Key_M, {}, 1},
        {shared, 2, {}, Qt::Key_M, {}, 3},
        {shared, 1, {3}, Qt::Key_M, {}, -1},
    };
    for (const Case &c : cases) {
        Tabline strip;
        strip.setCaptions(QString::fromUtf8(c.captions));
        strip.setActiveTab(c.active);
        for (const int index : c.disabled)
            ASSERT_TRUE(strip.setTabEnabled(index, false));
        // The spy is made after setup, so only the key press is counted.
        QSignalSpy clicks(&strip, &Tabline::Click);
        QTest::keyClick(&strip, c.key, c.modifiers);
        const std::string label = std::string(c.captions) + " active " + std::to_string(c.active) + " key "
            + QTest::toString(c.key);
        if (c.expectedActive < 0) {
            EXPECT_EQ(strip.ActiveTab(), c.active) << label;
            EXPECT_EQ(clicks.count(), 0) << label;
        } else {
            EXPECT_EQ(strip.ActiveTab(), c.expectedActive) << label;
            EXPECT_EQ(clicks.count(), 1) << label;
        }
    }
}

TEST(Tabline, SavedPropertiesRestoreTheStripAndMissingOnesTakeTheirDefaults)
{
    Tabline original;
    original.setCaptions(kViews);
    original.setCaptionTips(QStringLiteral("a|b|c"));
    original.setFake3D(true);
    original.setTabsOffset(qRound(12 * 1440.0 / original.logicalDpiX()));
    original.setActiveTab(2);
    QFont font(QStringLiteral("DejaVu Sans"), 13);
    original.setFont(font);
    // The offset, set in twips, is saved under xLeft in pixels, so it reads back as 12.
    const QVariantMap bag = original.WriteProperties();
    EXPECT_EQ(bag.value(QStringLiteral("xLeft")).toInt(), 12) << "the offset is saved in pixels";

    Tabline restored;
    // Restoring brings back captions, tips, flags, the active tab and the font, and so the same
    // tab rectangles.
    restored.ReadProperties(bag);
    EXPECT_EQ(restored.Captions(), kViews);
    EXPECT_EQ(restored.CaptionTips(), QStringLiteral("a|b|c"));
    EXPECT_TRUE(restored.Fake3D());
    EXPECT_EQ(restored.ActiveTab(), 2);
    EXPECT_EQ(restored.font().pointSize(), 13);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(restored.TabRect(i), original.TabRect(i)) << i;

    Tabline fresh;
    // An empty map gives the defaults: the caption 'Default', no fake 3D, offset 0 and the first
    // tab active.
    fresh.ReadProperties({});
    EXPECT_EQ(fresh.Captions(), QStringLiteral("Default"));
    EXPECT_FALSE(fresh.Fake3D());
    EXPECT_EQ(fresh.TabsOffset(), 0);
    EXPECT_EQ(fresh.ActiveTab(), 0);
}

} // namespace
