// The main of every test executable: a headless Qt application (with widgets for the folders
// that test dialogs) around GoogleTest. Settings go
// to a private folder so that tests never touch the user's own configuration.
#ifdef BRACKMOOR_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#endif
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Static, so that it goes after the settings stores, which write their file once more as
    // the program ends: a local folder would be made again by that last write and left behind.
    static QTemporaryDir configHome;
    if (configHome.isValid())
        setenv("XDG_CONFIG_HOME", configHome.path().toLocal8Bit().constData(), 1);
    TestApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
