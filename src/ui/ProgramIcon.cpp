/*
 * Draws the program icon, a white envelope on a blue circle, with the painter on a 64-unit grid
 * scaled to each size. ProgramIcon collects six such sizes into one QIcon, so each use gets a
 * pixmap drawn at or near its size.
 */
#include "ui/ProgramIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

QPixmap drawIcon(int size)
{
    QPixmap pixmap(size, size);
    // Transparent, so the corners outside the circle stay see-through.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // At 16 pixels the scale is 0.25, so the 60-unit circle becomes 15 pixels wide.
    painter.scale(size / 64.0, size / 64.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x2a, 0x6f, 0x97));
    painter.drawEllipse(QRectF(2, 2, 60, 60));
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(14, 20, 36, 25), 3, 3);
    QPainterPath flap;
    flap.moveTo(15, 22);
    flap.lineTo(32, 35);
    flap.lineTo(49, 22);
    painter.setPen(QPen(QColor(0x2a, 0x6f, 0x97), 2.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(flap);
    return pixmap;
}

} // namespace

QIcon ProgramIcon()
{
    QIcon icon;
    for (int size : {16, 22, 32, 48, 64, 128})
        icon.addPixmap(drawIcon(size));
    return icon;
}
