#include "GuiTestSupport.h"

#include "ui/DlgSendMailing.h"

#include <Tabline.h>

#include <QCheckBox>
#include <QStackedWidget>

#include <gtest/gtest.h>

namespace {

// On the box itself: a box stretched by its layout has no button in its middle.
void tick(QCheckBox *box)
{
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
}

TEST(SendMailingDialog, ClickTrackingFollowsOpenTracking)
{
    DlgSendMailing dialog(QStringLiteral("June"), true);
    dialog.show();
    auto *tabs = dialog.findChild<Tabline *>(QStringLiteral("sendTabs"));
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->TabRect(1).center());
    auto *opens = dialog.findChild<QCheckBox *>(QStringLiteral("trackOpens"));
    auto *clicks = dialog.findChild<QCheckBox *>(QStringLiteral("trackClicks"));
    ASSERT_TRUE(opens->isVisible());
    EXPECT_FALSE(opens->isChecked());
    EXPECT_FALSE(clicks->isEnabled());

    tick(opens);
    EXPECT_TRUE(clicks->isEnabled());
    tick(clicks);
    EXPECT_TRUE(dialog.Choice().trackOpens);
    EXPECT_TRUE(dialog.Choice().trackClicks);

    // Unticking opens unticks and disables clicks.
    tick(opens);
    EXPECT_FALSE(clicks->isChecked());
    EXPECT_FALSE(clicks->isEnabled());
    EXPECT_FALSE(dialog.Choice().trackOpens);
    EXPECT_FALSE(dialog.Choice().trackClicks);

    // The editor's marks: clicks without views are not taken.
    dialog.SetTracking(false, true);
    EXPECT_FALSE(clicks->isChecked());
    dialog.SetTracking(true, true);
    EXPECT_TRUE(dialog.Choice().trackClicks);
}

} // namespace
