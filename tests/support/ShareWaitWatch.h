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
        if (m_path.isEmpty())
            return;
        m_sampler = std::thread([this] {
            while (!m_stop.load()) {
                const QByteArray where = read(m_path);
                m_looks.fetch_add(1);
                if (where.contains("fuse") || where.contains("request_wait_answer"))
                    m_seen.fetch_add(1);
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

private:
    static QByteArray read(const QString& path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            return {};
        return file.readAll();
    }

    QString m_path;
    std::thread m_sampler;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_looks{0};
    std::atomic<int> m_seen{0};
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
            if (gap > m_longest) {
                m_longest = gap;
                m_longestBegan = now - gap;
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
    qint64 longestBeganMs() const
    {
        return m_timer.isActive() && m_clock.elapsed() - m_last > m_longest ? m_last : m_longestBegan;
    }
    // Ends the watch here: what the thread does from now on is not counted.
    void end()
    {
        if (!m_timer.isActive())
            return;
        m_waits.stop();
        m_longestBegan = longestBeganMs();
        m_longest = longestMs();
        m_timer.stop();
    }
    // Ends the watch of a share stopped for `stoppedMs`: how often the thread was seen waiting on
    // it, counting as once a wait for most of the stop, which a wait on a lock a thread waiting on
    // the share holds (or a kernel that does not show where a thread sleeps) leaves unseen. A busy
    // machine's waits are far shorter than a second, but not than most of a stop that short (an
    // Abort heard in a third of a second), so a wait counts only from a second on.
    int waitsOnShare(qint64 stoppedMs)
    {
        constexpr qint64 kBusyMachineWaitMs = 1000;
        end();
        return m_waits.seen() + (m_longest >= std::max(stoppedMs / 2, kBusyMachineWaitMs) ? 1 : 0);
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

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    qint64 m_longestBegan = 0;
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
