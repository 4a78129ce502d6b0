/*
 * Exercises MyToolBarButton, which has child widgets named ButtonImage and Caption. The tests send
 * it enter and leave events and synthetic mouse input, then read back its frame state, its
 * rendered pixels and its Click signal. The frame reacts to hover and presses only after Start, so
 * tests that inspect the frame call Start first. The fixture gives each test a shown 70×60 button
 * with a caption and a plain 24×24 picture.
 */
#include "ui/MyToolBarButton.h"

#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using Frame = MyToolBarButton::Frame;

// The event is sent synchronously, so the frame state can be read as soon as the call returns; the
// same point inside the button is given as local, scene and global position.
void enter(QWidget &widget)
{
    QEnterEvent event(QPointF(5, 5), QPointF(5, 5), widget.mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(&widget, &event);
}

void leave(QWidget &widget)
{
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(&widget, &event);
}

// A solid-colour image, so its round trip through WriteProperties and ReadProperties can be
// compared pixel for pixel.
QPixmap picture()
{
    QPixmap image(24, 24);
    image.fill(Qt::darkGreen);
    return image;
}

class MyToolBarButtonTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        button.setCaption(QStringLiteral("Send"));
        button.SetImage(picture());
        button.resize(70, 60);
        // The button is shown so that grab() renders it at its set size and mouse events reach it.
        button.show();
    }
    MyToolBarButton button;
};

TEST_F(MyToolBarButtonTest, TheFrameFollowsEnterLeaveAndThePressOnceStarted)
{
    enter(button);
    EXPECT_EQ(button.frame(), Frame::Hidden) << "no frame before Start";
    button.Start();
    leave(button);
    EXPECT_EQ(button.frame(), Frame::Hidden);
    enter(button);
    EXPECT_EQ(button.frame(), Frame::Raised);
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(30, 30));
    EXPECT_EQ(button.frame(), Frame::Pressed);
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(30, 30));
    EXPECT_EQ(button.frame(), Frame::Raised);
    leave(button);
    EXPECT_EQ(button.frame(), Frame::Hidden);
    enter(button);
    // The cursor is still over the button when it is disabled, and re-enabling it brings the
    // raised frame back without a new enter event.
    button.setEnabled(false);
    EXPECT_EQ(button.frame(), Frame::Hidden) << "a disabled button shows no frame";
    button.setEnabled(true);
    EXPECT_EQ(button.frame(), Frame::Raised);
}

TEST_F(MyToolBarButtonTest, TheFrameIsLightAboveAndLeftWhenRaisedAndSwapsWhenPressed)
{
    button.Start();
    enter(button);
    const QColor light = button.palette().color(QPalette::Light);
    const QColor shadow = button.palette().color(QPalette::Shadow);
    // The last column and the last row, where the right and bottom edges are drawn.
    const int right = button.width() - 1, bottom = button.height() - 1;
    struct Probe {
        QPoint at;
        bool topLeftColour;
    };
    // Points one and two pixels in from the left and top edges must both carry the top-left
    // colour, so that edge is at least two pixels wide; the right and bottom probes sit on the
    // outermost pixel.
    const Probe probes[] = {{{1, 30}, true}, {{2, 30}, true}, {{35, 1}, true}, {{35, 2}, true},
                            {{right, 30}, false}, {{35, bottom}, false}};
    // Grabs a fresh image on each call, so each check sees the frame as drawn in the current
    // state; comparing rgb() ignores alpha.
    const auto check = [&](const QColor &topLeft, const QColor &bottomRight, const char *state) {
        const QImage image = button.grab().toImage();
        for (const Probe &p : probes)
            EXPECT_EQ(image.pixelColor(p.at).rgb(), (p.topLeftColour ? topLeft : bottomRight).rgb())
                << state << " at " << p.at.x() << "," << p.at.y();
    };
    check(light, shadow, "raised");
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(30, 30));
    check(shadow, light, "pressed");
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(30, 30));
    check(light, shadow, "released");
}

TEST_F(MyToolBarButtonTest, ClicksAnywhereOnTheButtonRaiseClickOnlyWhileEnabled)
{
    QSignalSpy clicks(&button, &MyToolBarButton::Click);
    // A child's geometry() is in the button's coordinates, so its centre can be passed straight to
    // mouseClick on the button.
    const QPoint picturePoint = button.findChild<QWidget *>(QStringLiteral("ButtonImage"))->geometry().center();
    const QPoint captionPoint = button.findChild<QWidget *>(QStringLiteral("Caption"))->geometry().center();
    // A point on the margin plus the centres of both children; all three count as clicks.
    for (const QPoint &at : {QPoint(2, 2), picturePoint, captionPoint})
        QTest::mouseClick(&button, Qt::LeftButton, {}, at);
    EXPECT_EQ(clicks.count(), 3);

    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(30, 30));
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(300, 30));
    EXPECT_EQ(clicks.count(), 3) << "a press released off the button is no click";

    button.setEnabled(false);
    // Disabling the button disables both children as well.
    EXPECT_FALSE(button.findChild<QWidget *>(QStringLiteral("Caption"))->isEnabled());
    EXPECT_FALSE(button.findChild<QWidget *>(QStringLiteral("ButtonImage"))->isEnabled());
    for (const QPoint &at : {QPoint(2, 2), picturePoint, captionPoint})
        QTest::mouseClick(&button, Qt::LeftButton, {}, at);
    EXPECT_EQ(clicks.count(), 3);

    // Disabled between press and release, the press must not turn into a click later.
    button.setEnabled(true);
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(30, 30));
    button.setEnabled(false);
    button.setEnabled(true);
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(30, 30));
    EXPECT_EQ(clicks.count(), 3);
}

TEST(MyToolBarButton, SavedPropertiesTakeTheirDefaults)
{
    MyToolBarButton button;
    // Empty properties leave every value at its default: no caption, enabled, and a null image.
    button.ReadProperties({});
    EXPECT_EQ(button.Caption(), QString());
    EXPECT_TRUE(button.Enabled());
    EXPECT_TRUE(button.ButtonImage().isNull());

    MyToolBarButton saved;
    saved.setCaption(QStringLiteral("Import"));
    saved.SetImage(picture());
    saved.setEnabled(false);
    // The output of WriteProperties, fed straight into ReadProperties, restores the caption, the
    // enabled state and the image.
    button.ReadProperties(saved.WriteProperties());
    EXPECT_EQ(button.Caption(), QStringLiteral("Import"));
    EXPECT_FALSE(button.Enabled());
    EXPECT_EQ(button.ButtonImage().toImage(), picture().toImage());
}

} // namespace
