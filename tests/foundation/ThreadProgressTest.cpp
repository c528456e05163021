#include "foundation/ThreadProgress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// A thread that makes calls of `callMs` each (a slow share's), or one call that does not return
// (callMs 0) until the test lets it go.
class Caller {
public:
    explicit Caller(int callMs)
        : m_thread([this, callMs] {
              m_progress.begin();
              std::unique_lock lock(m_mutex);
              if (callMs == 0) {
                  m_ended.wait(lock, [this] { return m_done; });
                  return;
              }
              while (!m_ended.wait_for(lock, std::chrono::milliseconds(callMs), [this] { return m_done; })) {
              }
          })
    {
    }
    ~Caller()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_ended.notify_all();
        m_thread.join();
    }
    ThreadProgress& progress() { return m_progress; }

private:
    ThreadProgress m_progress;
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_done = false;
    std::thread m_thread;
};

} // namespace

// A thread whose calls return, even seconds apart, answers slowly and is never taken for one that
// does not answer; one whose call never returns does not answer once the bound has passed, and is
// never said to be slow. Looked at as the window's timer does, every tenth of a second.
TEST(ThreadProgressTest, TellsASlowThreadFromAStoppedOneByItsProgress)
{
    const struct {
        const char* name;
        int callMs;
        ShareAnswer expected;
        ShareAnswer never;
    } cases[] = {
        {"a call every 0.3 s", 300, ShareAnswer::Slowly, ShareAnswer::NotAnswering},
        {"a call every 2 s", 2000, ShareAnswer::Slowly, ShareAnswer::NotAnswering},
        {"a call that does not return", 0, ShareAnswer::NotAnswering, ShareAnswer::Slowly},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Caller caller(c.callMs);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        int nevers = 0;
        ShareAnswer answer = ShareAnswer::Answering;
        // A slow thread is watched past the bound as well: it stays slow.
        const auto longEnough = caller.progress().begun() + kShareStoppedAfter + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < deadline) {
            answer = shareAnswerOf(caller.progress());
            nevers += answer == c.never;
            if (answer == c.expected && (c.callMs == 0 || std::chrono::steady_clock::now() >= longEnough))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_EQ(answer, c.expected);
        EXPECT_EQ(nevers, 0);
    }
}
