/*
 * Draws the start-up picture in code and keeps the splash up until StartupComplete reports true,
 * checking once every kPollInterval milliseconds (1000) and closing itself at the first check that
 * finds the start done.
 */
#include "ui/frmSplash.h"

#include "core/Settings.h"
#include "core/frmMain.h"
#include "ui/ProgramIcon.h"

#include <QPainter>

namespace {

QPixmap splashPicture()
{
    QPixmap picture(420, 220);
    picture.fill(QColor(0xf4, 0xf7, 0xfa));
    QPainter painter(&picture);
    painter.drawPixmap(28, 62, ProgramIcon().pixmap(96, 96));
    QFont title = painter.font();
    title.setPointSize(24);
    title.setBold(true);
    painter.setFont(title);
    painter.setPen(QColor(0x1d, 0x3b, 0x53));
    painter.drawText(QRect(140, 60, 270, 50), Qt::AlignLeft | Qt::AlignVCenter, kProductName);
    // Copied from the painter's current font, which is still the 24-point bold title, so bold has
    // to be switched off again here.
    QFont subtitle = painter.font();
    subtitle.setPointSize(11);
    subtitle.setBold(false);
    painter.setFont(subtitle);
    painter.drawText(QRect(140, 110, 270, 50), Qt::AlignLeft | Qt::AlignTop,
                     QStringLiteral("Version ") + kProgramVersion + QStringLiteral("\nE-mail marketing made simple"));
    return picture;
}

} // namespace

frmSplash::frmSplash()
    : QSplashScreen(splashPicture())
{
    m_timer.setInterval(kPollInterval);
    // The timer keeps firing until the check succeeds; close() ends the splash and the member
    // timer goes with the object.
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (StartupComplete())
            close();
    });
    m_timer.start();
}
