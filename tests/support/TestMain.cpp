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
#include "FreshProcess.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>

namespace {

// A test that hangs would otherwise end as CTest's time-out of its whole shard, its name lost
// to --gtest_brief and its XML never written. A test still running after stuckTestLimit() is
// named, every thread's stack is printed by gdb when there is one, and the run aborts, well
// inside CTest's 900 s.
class StuckTestWatch : public ::testing::EmptyTestEventListener {
public:
    explicit StuckTestWatch(std::chrono::seconds limit)
        : m_limit(limit), m_watch([this] { watch(); })
    {
    }

    ~StuckTestWatch() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_ended = true;
        }
        m_changed.notify_all();
        m_watch.join();
    }

    void OnTestStart(const ::testing::TestInfo& test) override
    {
        std::lock_guard lock(m_mutex);
        m_test = std::string(test.test_suite_name()) + '.' + test.name();
        ++m_started;
        m_changed.notify_all();
    }

    void OnTestEnd(const ::testing::TestInfo&) override
    {
        std::lock_guard lock(m_mutex);
        m_test.clear();
        m_changed.notify_all();
    }

private:
    void watch()
    {
        std::unique_lock lock(m_mutex);
        while (!m_ended) {
            if (m_test.empty()) {
                m_changed.wait(lock);
                continue;
            }
            const unsigned long started = m_started;
            if (m_changed.wait_for(lock, m_limit, [&] { return m_ended || m_started != started || m_test.empty(); }))
                continue;
            std::fprintf(stderr, "\n[  STUCK   ] %s still runs after %lld s; the stacks of its threads follow\n",
                         m_test.c_str(), static_cast<long long>(m_limit.count()));
            std::fflush(stderr);
            const std::string gdb = "gdb -p " + std::to_string(getpid()) +
                                    " -batch -nx -ex 'thread apply all bt' 1>&2 2>/dev/null";
            if (std::system(gdb.c_str()) != 0)
                std::fprintf(stderr, "(no stacks: gdb could not attach)\n");
            std::abort();
        }
    }

    const std::chrono::seconds m_limit;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_test;
    unsigned long m_started = 0;
    bool m_ended = false;
    std::thread m_watch;
};

} // namespace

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
    if (!deathTestChild)
        ::testing::UnitTest::GetInstance()->listeners().Append(new StuckTestWatch(freshprocess::stuckTestLimit()));
    return RUN_ALL_TESTS();
}
