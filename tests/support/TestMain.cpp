// The main of every test executable: a headless Qt application around GoogleTest.
#include <QGuiApplication>
#include <gtest/gtest.h>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName("BrackmoorTests");
    QCoreApplication::setApplicationName("Brackmoor");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
