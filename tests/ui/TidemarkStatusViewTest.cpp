/*
 * Checks that TidemarkStatusView's dialog, titled "Orbelle", shows the client's status text and
 * progress as the client signals them, and that Hide hides it.
 */
#include "ui/TidemarkStatusView.h"

#include "TempHome.h"

#include <QLabel>
#include <QProgressBar>

namespace {

TEST(TidemarkStatusView, FollowsTheClientsStatusAndProgress)
{
    TempHome home;
    frmTidemark client;
    TidemarkStatusView view(client);
    ASSERT_NE(view.dialog(), nullptr);
    EXPECT_EQ(view.dialog()->windowTitle(), QStringLiteral("Orbelle"));
    Q_EMIT client.StatusTextChanged(QStringLiteral("Received 1024 bytes..."));
    Q_EMIT client.ProgressValueChanged(150);
    EXPECT_EQ(view.dialog()->findChild<QLabel *>()->text(), QStringLiteral("Received 1024 bytes..."));
    // A progress of 150 is expected to read back as 100.
    EXPECT_EQ(view.dialog()->findChild<QProgressBar *>()->value(), 100);
    view.Hide();
    EXPECT_FALSE(view.dialog()->isVisible());
}

} // namespace
