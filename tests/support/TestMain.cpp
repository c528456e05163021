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
#include <optional>
#include <string_view>

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The child a death test runs this program as ends without unwinding, so nothing removes a
    // folder of its own: it makes it inside the folder of the run that started it (inherited
    // with the environment), which that run removes with all it holds.
    bool deathTestChild = false;
    for (int i = 1; i < argc; ++i)
        deathTestChild = deathTestChild || std::string_view(argv[i]).starts_with("--gtest_internal_run_death_test");
    const char* parentHome = deathTestChild ? std::getenv("XDG_CONFIG_HOME") : nullptr;
    // Static, so that it goes after the settings stores, which write their file once more as
    // the program ends: a local folder would be made again by that last write and left behind.
    static std::optional<QTemporaryDir> configHome;
    if (parentHome)
        configHome.emplace(QString::fromLocal8Bit(parentHome) + QStringLiteral("/death-test-XXXXXX"));
    else
        configHome.emplace();
    if (configHome->isValid())
        setenv("XDG_CONFIG_HOME", configHome->path().toLocal8Bit().constData(), 1);
    TestApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
