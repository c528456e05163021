// Whether a thread waits on a FUSE share (ShareMount), as the kernel shows it: a thread of its own
// reads where the watched thread sleeps (its kernel stack, or the call it sleeps in where stacks
// are not shown) every few milliseconds, and counts the looks that found it in a call a FUSE
// server must answer. A slow or busy machine makes the watched thread late, never seen there: the
// count tells a wait on the share from a wait for the processor, which a time cannot.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <utility>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

class ShareWaitWatch {
public:
    // Watches the calling thread from now until stop(), or until the object goes.
    ShareWaitWatch()
    {
        const QString task = QStringLiteral("/proc/self/task/%1/").arg(long(::syscall(SYS_gettid)));
        for (const char* what : {"stack", "wchan"}) {
            const QString path = task + QLatin1String(what);
            if (!read(path).isEmpty()) {
                m_path = path;
                break;
            }
        }
        const QString state = task + QStringLiteral("stat");
        m_sampler = std::thread([this, state] {
            QElapsedTimer clock;
            clock.start();
            qint64 last = 0;
            bool wasAsleep = false;
            while (!m_stop.load()) {
                const QByteArray where = m_path.isEmpty() ? QByteArray() : read(m_path);
                const bool asleep = sleeping(read(state));
                const qint64 now = clock.elapsed();
                m_looks.fetch_add(1);
                if (where.contains("fuse") || where.contains("request_wait_answer"))
                    m_seen.fetch_add(1);
                if (asleep && wasAsleep)
                    m_sleptMs.fetch_add(now - last);
                wasAsleep = asleep;
                last = now;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~ShareWaitWatch() { stop(); }
    ShareWaitWatch(const ShareWaitWatch&) = delete;
    ShareWaitWatch& operator=(const ShareWaitWatch&) = delete;

    void stop()
    {
        m_stop = true;
        if (m_sampler.joinable())
            m_sampler.join();
    }
    // Whether this kernel shows where a thread sleeps.
    bool canSee() const { return !m_path.isEmpty(); }
    // The looks made, and those that found the thread waiting on a FUSE share.
    int looks() const { return m_looks.load(); }
    int seen() const { return m_seen.load(); }
    // How long the thread was found asleep (in a wait it chose: a lock, a condition, a call that
    // blocks), between two looks that both found it so. A thread kept from the processor by a busy
    // machine is runnable, never asleep.
    qint64 sleptMs() const { return m_sleptMs.load(); }

private:
    static QByteArray read(const QString& path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            return {};
        return file.readAll();
    }
    // From a line of the task's stat: its state, after the name in parentheses (which may hold
    // anything). 'S' sleeps until woken, 'D' in a call that must end first (a FUSE server's answer,
    // a disk's read); a thread running or waiting for the processor is 'R'.
    static bool sleeping(const QByteArray& line)
    {
        const qsizetype name = line.lastIndexOf(')');
        return name >= 0 && name + 2 < line.size() && (line[name + 2] == 'S' || line[name + 2] == 'D');
    }

    QString m_path;
    std::thread m_sampler;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_looks{0};
    std::atomic<int> m_seen{0};
    std::atomic<qint64> m_sleptMs{0};
};

// Counts the turns of the interface thread's event loop through the ticks of a timer (the longest
// wait between two ticks), and watches whether the thread waits on a share meanwhile. Made on the
// interface thread once the share has stopped: the stop's own wait for the server's threads to
// stop is the test's, and on a busy machine it can take a second.
class LoopTurns {
public:
    LoopTurns()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            const qint64 gap = now - std::exchange(m_last, now);
            const qint64 slept = m_waits.sleptMs();
            const qint64 sleptInGap = slept - std::exchange(m_sleptAtLast, slept);
            if (gap > m_longest) {
                m_longest = gap;
                m_longestBegan = now - gap;
                m_longestSlept = sleptInGap;
            }
        });
        m_clock.start();
        m_timer.start();
    }
    // The gap still open counts too: a wait that ends the watch is not followed by another tick.
    qint64 longestMs() const
    {
        return m_timer.isActive() ? std::max(m_longest, m_clock.elapsed() - m_last) : m_longest;
    }
    // When the longest wait began, in milliseconds from the watch's start.
    qint64 longestBeganMs() const { return openGapIsLongest() ? m_last : m_longestBegan; }
    // How much of the longest wait the thread spent asleep (ShareWaitWatch::sleptMs).
    qint64 longestSleptMs() const { return openGapIsLongest() ? m_waits.sleptMs() - m_sleptAtLast : m_longestSlept; }
    // Ends the watch here: what the thread does from now on is not counted.
    void end()
    {
        if (!m_timer.isActive())
            return;
        m_waits.stop();
        m_longestSlept = longestSleptMs();
        m_longestBegan = longestBeganMs();
        m_longest = longestMs();
        m_timer.stop();
    }
    // Ends the watch of a share stopped for `stoppedMs`: how often the thread was seen waiting on
    // it, counting as once a wait for most of the stop that the thread spent mostly asleep, which a
    // wait on a lock a thread waiting on the share holds (or a kernel that does not show where a
    // thread sleeps) leaves unseen. A wait counts only from a second on, and only asleep: a busy
    // machine keeps a runnable thread from the processor for a second and more (the start of a
    // print run, at load 28), and such a gap is not a wait.
    int waitsOnShare(qint64 stoppedMs)
    {
        constexpr qint64 kBusyMachineWaitMs = 1000;
        end();
        const bool waited = m_longest >= std::max(stoppedMs / 2, kBusyMachineWaitMs) && m_longestSlept * 2 >= m_longest;
        return m_waits.seen() + (waited ? 1 : 0);
    }
    // Ends the watch of a share still stopped when the wait watched has returned (a run aborted
    // while its share does not answer): nothing the share holds can have ended before it answers,
    // so a gap in the loop meanwhile is the thread's own work or the processor's (a run letting go
    // of its pages, on a busy machine a second or more), and only the looks that found the thread
    // waiting on the share count.
    int waitsOnStoppedShare()
    {
        end();
        return m_waits.seen();
    }
    int looks() const { return m_waits.looks(); }
    int seen() const { return m_waits.seen(); }
    // What the watch found, for a test's words.
    std::string said() const
    {
        return "seen there " + std::to_string(seen()) + " times; its longest wait " + std::to_string(longestMs())
            + " ms, from " + std::to_string(longestBeganMs()) + " ms into the watch, asleep "
            + std::to_string(longestSleptMs()) + " ms of it";
    }

private:
    bool openGapIsLongest() const { return m_timer.isActive() && m_clock.elapsed() - m_last > m_longest; }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    qint64 m_longestBegan = 0;
    qint64 m_sleptAtLast = 0;
    qint64 m_longestSlept = 0;
    ShareWaitWatch m_waits;
};

// A print run's wait for a file read on a thread of its own (ImageFileLoadWait's), as the Printing
// dialog's: the event loop turns until `ready`, then the wait goes on (true).
inline bool TurnUntil(const std::function<bool()>& ready)
{
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (ready())
            loop.quit();
    });
    poll.start();
    if (!ready())
        loop.exec();
    return true;
}
