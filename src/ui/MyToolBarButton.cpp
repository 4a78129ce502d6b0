/*
 * Puts a picture label above a caption label and paints a raised or sunken frame around them from
 * the mouse state. The three flags m_tracking, m_hovered and m_pressed are set by Start and by the
 * enter, leave, press, release and enable events. frame reduces the flags to one Frame value, and
 * paintEvent draws only that value. Click is raised on release only.
 */
#include "ui/MyToolBarButton.h"

#include <QEnterEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

MyToolBarButton::MyToolBarButton(QWidget *parent)
    : QWidget(parent)
    , m_picture(new QLabel(this))
    , m_caption(new QLabel(this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(5, 4, 5, 3);
    column->setSpacing(2);
    for (QLabel *part : {m_picture, m_caption}) {
        // The button takes every click, whether on its background, picture or caption.
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
        part->setAlignment(Qt::AlignCenter);
        column->addWidget(part);
    }
    m_picture->setObjectName(QStringLiteral("ButtonImage"));
    m_caption->setObjectName(QStringLiteral("Caption"));
    // Hidden until SetImage gets a non-null picture, so a text-only button takes no space for it.
    m_picture->hide();
}

QString MyToolBarButton::Caption() const
{
    return m_caption->text();
}

void MyToolBarButton::setCaption(const QString &caption)
{
    m_caption->setText(caption);
    // The hint depends on the caption and picture, so the layout must ask for it again.
    updateGeometry();
}

void MyToolBarButton::SetImage(const QPixmap &image)
{
    m_image = image;
    m_picture->setPixmap(image);
    // A null pixmap hides the label; ReadProperties without "ButtonImage" takes this path.
    m_picture->setVisible(!image.isNull());
    updateGeometry();
}

void MyToolBarButton::Start()
{
    m_tracking = true;
    // Reads the current position, so a button already under the cursor shows its frame at once
    // without waiting for an enter event.
    m_hovered = underMouse();
    update();
}

MyToolBarButton::Frame MyToolBarButton::frame() const
{
    // Until Start, enter and leave events still update m_hovered, but no frame is drawn.
    if (!m_tracking || !m_hovered || !isEnabled())
        return Frame::Hidden;
    return m_pressed ? Frame::Pressed : Frame::Raised;
}

void MyToolBarButton::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QWidget::enterEvent(event);
}

void MyToolBarButton::leaveEvent(QEvent *event)
{
    m_hovered = false;
    // Leaving drops the pressed state, so a release after leaving raises no Click.
    m_pressed = false;
    update();
    QWidget::leaveEvent(event);
}

void MyToolBarButton::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        update();
    }
    // Accepted so the press does not reach the parent widget.
    event->accept();
}

void MyToolBarButton::mouseReleaseEvent(QMouseEvent *event)
{
    // Saved before clearing, so the click test uses the state left by the press.
    const bool wasPressed = m_pressed;
    m_pressed = false;
    update();
    // A press dragged off the button before release is no click.
    if (event->button() == Qt::LeftButton && wasPressed && isEnabled() && rect().contains(event->position().toPoint()))
        Q_EMIT Click();
    event->accept();
}

void MyToolBarButton::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange) {
        // A button disabled mid-press does not come back sunken when it is enabled again.
        m_pressed = false;
        update();
    }
    QWidget::changeEvent(event);
}

void MyToolBarButton::paintEvent(QPaintEvent *)
{
    const Frame shown = frame();
    if (shown == Frame::Hidden)
        return;
    QPainter painter(this);
    const QColor light = palette().color(QPalette::Light);
    const QColor shadow = palette().color(QPalette::Shadow);
    // A pressed frame swaps the two colours, so light falls on the bottom-right and the button
    // looks sunken.
    const QColor topLeft = shown == Frame::Pressed ? shadow : light;
    const QColor bottomRight = shown == Frame::Pressed ? light : shadow;
    // For a 56 by 40 button, right is 55 and bottom is 39, so the top strip spans x 1 to 54 and
    // the bottom line spans x 1 to 55 on row 39.
    const int right = width() - 1, bottom = height() - 1;
    // Left and top two pixels wide from (1, 1), right and bottom one pixel on the edge.
    painter.fillRect(QRect(1, 1, 2, bottom), topLeft);
    painter.fillRect(QRect(1, 1, right - 1, 2), topLeft);
    painter.fillRect(QRect(right, 1, 1, bottom), bottomRight);
    painter.fillRect(QRect(1, bottom, right, 1), bottomRight);
}

QSize MyToolBarButton::sizeHint() const
{
    const QSize hint = QWidget::sizeHint();
    // No narrower than 56 pixels, even for a short caption.
    return {std::max(hint.width(), 56), hint.height()};
}

void MyToolBarButton::ReadProperties(const QVariantMap &bag)
{
    SetImage(bag.value(QStringLiteral("ButtonImage")).value<QPixmap>());
    setCaption(bag.value(QStringLiteral("Caption"), QString()).toString());
    setEnabled(bag.value(QStringLiteral("Enabled"), true).toBool());
}

QVariantMap MyToolBarButton::WriteProperties() const
{
    return {{QStringLiteral("ButtonImage"), m_image},
            {QStringLiteral("Caption"), Caption()},
            {QStringLiteral("Enabled"), isEnabled()}};
}
