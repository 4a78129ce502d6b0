/*
 * Tests the tab strip's buttons, which are addressed by a 1-based index. The tests cover what the
 * Change signal carries on a user click and check that selecting in code is clamped and emits
 * nothing. They also check that label colours follow the selection, and that labels, visibility
 * and the selection survive a trip through a property map.
 */
#include "ui/KSTTabControl.h"

#include <QAbstractButton>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Counts pixels of the grabbed widget whose RGB equals the colour exactly, ignoring alpha.
// Anti-aliased edges in other shades are not counted, which is why the checks only ask for more
// than zero.
int pixelsOf(QWidget *widget, const QColor &colour)
{
    const QImage image = widget->grab().toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += image.pixelColor(x, y).rgb() == colour.rgb();
    return count;
}

TEST(KSTTabControl, ChangeCarriesTheClickedButtonBeforeTheSelectionMoves)
{
    KSTTabControl tabs;
    tabs.show();
    QList<std::pair<int, int>> seen;  // (index raised, SelectedItem while raised)
    QObject::connect(&tabs, &KSTTabControl::Change, [&](int index) { seen.append({index, tabs.SelectedItem()}); });

    // Each pair gives a button to click and the selection expected while Change is handled: 3 from
    // 1, 3 again, then 1, then 4.
    const std::pair<int, int> clicks[] = {{3, 1}, {3, 3}, {1, 3}, {4, 1}};
    for (const auto &[button, selectedBefore] : clicks) {
        seen.clear();
        QTest::mouseClick(tabs.Button(button), Qt::LeftButton);
        ASSERT_EQ(seen.size(), 1) << button;
        // Change is emitted before the selection moves, so a handler still reads the old
        // SelectedItem. Once the click is finished, the selection equals the clicked button.
        EXPECT_EQ(seen[0], std::make_pair(button, selectedBefore)) << "already-selected buttons raise Change too";
        EXPECT_EQ(tabs.SelectedItem(), button);
    }
}

TEST(KSTTabControl, SelectingInCodeRaisesNoChangeAndStaysWithinTheButtons)
{
    KSTTabControl tabs;
    QSignalSpy changes(&tabs, &KSTTabControl::Change);
    // Values below 1 are clamped to 1, and values above the button count to 4.
    const std::pair<int, int> cases[] = {{2, 2}, {4, 4}, {0, 1}, {9, 4}};
    for (const auto &[set, expected] : cases) {
        tabs.SelectTab(set);
        EXPECT_EQ(tabs.SelectedItem(), expected) << set;
    }
    // None of the SelectTab calls emits Change.
    EXPECT_EQ(changes.count(), 0);
}

TEST(KSTTabControl, TheSelectedLabelIsWhiteAndTheOthersDarkBlue)
{
    KSTTabControl tabs;
    tabs.setButtonLabel(1, QStringLiteral("Message"));
    tabs.setButtonLabel(2, QStringLiteral("Options"));
    tabs.resize(500, 40);
    tabs.show();
    const QColor white(0xff, 0xff, 0xff), darkBlue(0x00, 0x00, 0x80);
    EXPECT_GT(pixelsOf(tabs.Button(1), white), 0);
    EXPECT_EQ(pixelsOf(tabs.Button(1), darkBlue), 0);
    EXPECT_GT(pixelsOf(tabs.Button(2), darkBlue), 0);
    EXPECT_EQ(pixelsOf(tabs.Button(2), white), 0);
    // After button 2 is selected, the two colours swap between the buttons.
    tabs.SelectTab(2);
    EXPECT_GT(pixelsOf(tabs.Button(2), white), 0);
    EXPECT_GT(pixelsOf(tabs.Button(1), darkBlue), 0);
}

TEST(KSTTabControl, LabelsAndVisibilityRoundTripThroughSavedPropertiesWithDefaults)
{
    // A new control has four visible buttons labelled General with button 1 selected. Index 0 has
    // an empty label and index 5 reads as hidden.
    KSTTabControl fresh;
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(fresh.ButtonLabel(i), QStringLiteral("General"));
        EXPECT_TRUE(fresh.ButtonVisible(i));
    }
    EXPECT_EQ(fresh.SelectedItem(), 1);
    EXPECT_EQ(fresh.ButtonLabel(0), QString());
    EXPECT_FALSE(fresh.ButtonVisible(5));

    KSTTabControl tabs;
    // Keys missing from the map keep their defaults. ButtonCount is accepted, but it hides no
    // button and is not written back out.
    tabs.ReadProperties({{QStringLiteral("Button1Label"), QStringLiteral("Message")},
                         {QStringLiteral("Button2Label"), QStringLiteral("Recipients")},
                         {QStringLiteral("Button4Visible"), false},
                         {QStringLiteral("ButtonCount"), 2},
                         {QStringLiteral("SelectedItem"), 2}});
    EXPECT_EQ(tabs.ButtonLabel(1), QStringLiteral("Message"));
    EXPECT_EQ(tabs.ButtonLabel(3), QStringLiteral("General"));
    EXPECT_TRUE(tabs.ButtonVisible(3)) << "ButtonCount hides nothing";
    EXPECT_FALSE(tabs.ButtonVisible(4));
    EXPECT_EQ(tabs.SelectedItem(), 2);

    KSTTabControl copy;
    // Writing the properties and reading them into a new control reproduces the same map.
    copy.ReadProperties(tabs.WriteProperties());
    EXPECT_EQ(copy.WriteProperties(), tabs.WriteProperties());
    EXPECT_FALSE(tabs.WriteProperties().contains(QStringLiteral("ButtonCount")));
}

} // namespace
