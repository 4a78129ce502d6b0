#include <QApplication>

#include <gtest/gtest.h>

// Every suite runs inside a QApplication on the offscreen platform, so engines get
// an event loop and views can be built without a display.
int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
