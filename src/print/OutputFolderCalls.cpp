#include "print/OutputFolderCalls.h"

#include "platform/storage/RegularFile.h"
#include "print/PrintProgress.h"
#include "print/PrintTo.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

enum Outcome : int { kPending, kAnswered, kAbandoned };

// A folder that answers does so in milliseconds: the dialog names it only once a wait is longer,
// rather than flashing "Waiting" over every run.
constexpr qint64 kNamedAfterMs = 300;
// How long a run already aborted waits for what it left to be cleared.
constexpr qint64 kAbortedWaitMs = 500;
// What a run's folder thread may have queued before the run waits for it: a few pages' bytes.
constexpr qint64 kMostQueuedBytes = qint64(16) << 20;
std::atomic<qint64> g_queueLimitForTests{0};

qint64 mostQueuedBytes()
{
    const qint64 limit = g_queueLimitForTests.load();
    return limit > 0 ? limit : kMostQueuedBytes;
}

std::atomic<int> g_running{0};

struct CallState {
    std::atomic<int> outcome{kPending};
    std::atomic<bool> done{false};
};

// Whether the calls go to a thread: only where a window waits on this one, the Printing dialog up.
bool offThisThread(IPrintProgress* progress)
{
    const QCoreApplication* const app = QCoreApplication::instance();
    return progress && app && QThread::currentThread() == app->thread();
}

// Whether a call on `folder` goes to a thread: only one on a share that may stop answering. A
// local disk answers at once, where a thread and the event loop's turn cost every print.
bool offThisThread(IPrintProgress* progress, const QString& folder)
{
    return offThisThread(progress) && storage::mayStopAnswering(folder);
}

// Starts `call` on a thread of its own; false when no thread could be had.
bool start(const std::shared_ptr<CallState>& state, std::function<void()> call, std::function<void()> leftBehind)
{
    ++g_running;
    try {
        std::thread([state, call = std::move(call), leftBehind = std::move(leftBehind)] {
            try {
                call();
            } catch (...) {
                // The call reports through what it owns.
            }
            int pending = kPending;
            if (!state->outcome.compare_exchange_strong(pending, kAnswered) && leftBehind) {
                try {
                    leftBehind();
                } catch (...) {
                }
            }
            state->done.store(true);
            CPrintTo::WakePump();
            --g_running;
        }).detach();
    } catch (const std::system_error&) {
        --g_running;
        return false;
    }
    return true;
}

// Keeps the windows answering until `ready`, the progress showing `waitText` once the wait lasts,
// and again whenever it then says another folder.
void pumpNaming(IPrintProgress* progress, const std::function<QString()>& waitText, bool abortEnds,
                const std::function<bool()>& ready)
{
    QElapsedTimer waited;
    waited.start();
    QString shown;
    const auto readyOrNamed = [&] {
        if (ready())
            return true;
        if (progress && waited.elapsed() >= kNamedAfterMs) {
            QString text = waitText();
            if (text != shown) {
                shown = std::move(text);
                progress->SetWaitingText(shown);
                progress->UpdateNow();
            }
        }
        return false;
    };
    if (abortEnds)
        CPrintTo::PumpUntil(readyOrNamed);
    else
        CPrintTo::PumpUntilEvenIfAborted(readyOrNamed);
}

// Until the call has returned, or `giveUp` says to stop waiting; false when the waiter gave up
// on the call before it claimed its outcome.
bool waitFor(CallState& state, IPrintProgress* progress, const QString& folder, bool abortEnds,
             const std::function<bool()>& giveUp)
{
    const QString waitText = WaitingForOutputFolderText(folder);
    pumpNaming(progress, [&] { return waitText; }, abortEnds,
               [&] { return state.done.load() || state.outcome.load() == kAnswered || giveUp(); });
    int pending = kPending;
    return !state.outcome.compare_exchange_strong(pending, kAbandoned);
}

} // namespace

QString WaitingForOutputFolderText(const QString& folder)
{
    return QStringLiteral("Waiting for the output folder \"%1\" to answer").arg(QDir::toNativeSeparators(folder));
}

QString WaitingForDesignFolderText(const QString& folder, const QString& file)
{
    // A look at the design folders not yet at one of them.
    if (folder.isEmpty())
        return QStringLiteral("Waiting for the design folders to answer");
    if (file.isEmpty())
        return QStringLiteral("Waiting for the design folder \"%1\" to answer").arg(QDir::toNativeSeparators(folder));
    return QStringLiteral("Waiting for the design folder \"%1\" to answer: the design file \"%2\" is read from it")
        .arg(QDir::toNativeSeparators(folder), QDir::toNativeSeparators(file));
}

bool PumpUntilNaming(IPrintProgress* progress, const QString& waitText, const std::function<bool()>& ready)
{
    pumpNaming(progress, [&] { return waitText; }, true, ready);
    return !IsPrintAborted();
}

bool PumpUntilNaming(IPrintProgress* progress, const std::function<QString()>& waitText,
                     const std::function<bool()>& ready)
{
    pumpNaming(progress, waitText, true, ready);
    return !IsPrintAborted();
}

FolderAnswer CallOnOutputFolder(IPrintProgress* progress, const QString& folder, std::function<void()> call,
                                std::function<void()> leftBehind)
{
    if (IsPrintAborted() && offThisThread(progress))
        return FolderAnswer::Aborted;
    auto state = std::make_shared<CallState>();
    if (!offThisThread(progress, folder) || !start(state, call, std::move(leftBehind))) {
        call();
        return FolderAnswer::Answered;
    }
    return waitFor(*state, progress, folder, true, [] { return false; }) ? FolderAnswer::Answered
                                                                           : FolderAnswer::Aborted;
}

void ClearOnOutputFolder(IPrintProgress* progress, const QString& folder, std::function<void()> work)
{
    auto state = std::make_shared<CallState>();
    if (!offThisThread(progress, folder) || !start(state, work, {})) {
        work();
        return;
    }
    if (!IsPrintAborted()) {
        waitFor(*state, progress, folder, true, [] { return false; });
        return;
    }
    QElapsedTimer waited;
    waited.start();
    waitFor(*state, progress, folder, false, [&] { return waited.elapsed() >= kAbortedWaitMs; });
}

int OutputFolderCallsRunning() { return g_running.load(); }

void SetOutputFolderQueueLimitForTests(qint64 bytes) { g_queueLimitForTests = bytes; }

// ---- a run's own thread ----------------------------------------------------------------------

struct OutputFolderThread::Shared {
    struct Work {
        std::function<void()> work;
        qint64 bytes = 0;
        bool droppable = false;
    };
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Work> queue;
    qint64 queuedBytes = 0; // of the queue and the work under way
    bool ending = false;
    std::thread::id id;

    qint64 bytes()
    {
        const std::lock_guard<std::mutex> hold(mutex);
        return queuedBytes;
    }
    void push(Work work)
    {
        {
            const std::lock_guard<std::mutex> hold(mutex);
            queuedBytes += work.bytes;
            queue.push_back(std::move(work));
        }
        wake.notify_one();
    }
    void run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return ending || !queue.empty(); });
            if (queue.empty())
                break;
            Work work = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            try {
                work.work();
            } catch (...) {
                // The work reports through what it owns.
            }
            // What the work held goes unlocked: a file's handle or the thread's last handle with it.
            work.work = nullptr;
            lock.lock();
            queuedBytes -= work.bytes;
            lock.unlock();
            CPrintTo::WakePump();
            lock.lock();
        }
    }
};

OutputFolderThread::OutputFolderThread(IPrintProgress* progress, QString folder)
    : m_progress(progress), m_folder(std::move(folder))
{
    if (!offThisThread(progress))
        return;
    auto shared = std::make_shared<Shared>();
    ++g_running;
    try {
        const std::lock_guard<std::mutex> hold(shared->mutex);
        std::thread thread([shared] {
            shared->run();
            --g_running;
        });
        shared->id = thread.get_id();
        thread.detach();
        m_shared = std::move(shared);
    } catch (const std::system_error&) {
        --g_running;
    }
}

OutputFolderThread::~OutputFolderThread()
{
    if (!m_shared)
        return;
    {
        const std::lock_guard<std::mutex> hold(m_shared->mutex);
        m_shared->ending = true;
    }
    m_shared->wake.notify_one();
}

bool OutputFolderThread::callsHere() const
{
    if (!m_shared)
        return true;
    const std::lock_guard<std::mutex> hold(m_shared->mutex);
    return m_shared->id == std::this_thread::get_id();
}

bool OutputFolderThread::pumpUntil(bool abortEnds, const std::function<bool()>& ready,
                                   const std::function<bool()>& giveUp)
{
    const QString waitText = WaitingForOutputFolderText(m_folder);
    pumpNaming(m_progress, [&] { return waitText; }, abortEnds, [&] { return ready() || giveUp(); });
    return ready();
}

bool OutputFolderThread::queue(std::function<void()> work, qint64 bytes)
{
    if (callsHere()) {
        work();
        return true;
    }
    m_shared->push({std::move(work), bytes, true});
    const qint64 most = mostQueuedBytes();
    if (m_shared->bytes() <= most)
        return true;
    pumpUntil(true, [&] { return m_shared->bytes() <= most; }, [] { return false; });
    return !IsPrintAborted();
}

void OutputFolderThread::queueKept(std::function<void()> work)
{
    if (callsHere()) {
        work();
        return;
    }
    m_shared->push({std::move(work), 0, false});
}

FolderAnswer OutputFolderThread::call(std::function<void()> call, std::function<void()> leftBehind)
{
    if (callsHere()) {
        call();
        return FolderAnswer::Answered;
    }
    if (IsPrintAborted())
        return FolderAnswer::Aborted;
    auto state = std::make_shared<CallState>();
    m_shared->push({[state, call = std::move(call), leftBehind = std::move(leftBehind)] {
                        try {
                            call();
                        } catch (...) {
                        }
                        int pending = kPending;
                        if (!state->outcome.compare_exchange_strong(pending, kAnswered) && leftBehind)
                            leftBehind();
                        state->done.store(true);
                    },
                    0, false});
    return waitFor(*state, m_progress, m_folder, true, [] { return false; }) ? FolderAnswer::Answered
                                                                               : FolderAnswer::Aborted;
}

void OutputFolderThread::clear(std::function<void()> work)
{
    if (callsHere()) {
        work();
        return;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Writes into a file the clearing removes are not worth waiting for. Dropped unlocked, as the
    // thread drops what it has done.
    std::deque<Shared::Work> dropped;
    {
        const std::lock_guard<std::mutex> hold(m_shared->mutex);
        for (auto it = m_shared->queue.begin(); it != m_shared->queue.end();) {
            if (!it->droppable) {
                ++it;
                continue;
            }
            m_shared->queuedBytes -= it->bytes;
            dropped.push_back(std::move(*it));
            it = m_shared->queue.erase(it);
        }
    }
    dropped.clear();
    m_shared->push({[done, work = std::move(work)] {
                        try {
                            work();
                        } catch (...) {
                        }
                        done->store(true);
                    },
                    0, false});
    if (!IsPrintAborted()) {
        pumpUntil(true, [&] { return done->load(); }, [] { return false; });
        return;
    }
    QElapsedTimer waited;
    waited.start();
    pumpUntil(false, [&] { return done->load(); }, [&] { return waited.elapsed() >= kAbortedWaitMs; });
}

// ---- a file written there ------------------------------------------------------------------------

struct OutputFolderFile::State {
    std::unique_ptr<QFile> file;
    std::mutex mutex;
    QString error; // the first failure's words
    bool failed = false;
    std::atomic<qint64> queued{0};

    bool write(const char* data, qint64 size)
    {
        if (hasFailed())
            return false;
        // A short write is not yet a failure; one that takes nothing is, and names its cause.
        for (qint64 done = 0; done < size;) {
            const qint64 written = file->write(data + done, size - done);
            if (written <= 0) {
                fail(file->errorString());
                return false;
            }
            done += written;
        }
        return true;
    }
    bool close()
    {
        if (!file->isOpen())
            return true;
        file->close();
        if (file->error() == QFileDevice::NoError)
            return true;
        fail(file->errorString());
        return false;
    }
    bool hasFailed()
    {
        const std::lock_guard<std::mutex> hold(mutex);
        return failed;
    }
    QString failure()
    {
        const std::lock_guard<std::mutex> hold(mutex);
        return error;
    }
    void fail(const QString& why)
    {
        const std::lock_guard<std::mutex> hold(mutex);
        if (!failed)
            error = why;
        failed = true;
    }
};

OutputFolderFile::OutputFolderFile(std::unique_ptr<QFile> file, std::shared_ptr<OutputFolderThread> thread)
    : m_state(std::make_shared<State>()), m_thread(std::move(thread))
{
    m_state->file = std::move(file);
    QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

OutputFolderFile::~OutputFolderFile()
{
    if (isOpen())
        close();
}

qint64 OutputFolderFile::bytesToWrite() const { return m_state->queued.load(); }

bool OutputFolderFile::waitForBytesWritten(int)
{
    if (m_state->queued.load() > 0)
        m_thread->call([] {});
    if (m_state->queued.load() > 0)
        setErrorString(QStringLiteral("The print run was aborted."));
    else if (m_state->hasFailed())
        setErrorString(m_state->failure());
    else
        return true;
    return false;
}

qint64 OutputFolderFile::writeData(const char* data, qint64 size)
{
    if (m_thread->callsHere()) {
        if (m_state->write(data, size))
            return size;
        setErrorString(m_state->failure());
        return -1;
    }
    if (m_state->hasFailed()) {
        setErrorString(m_state->failure());
        return -1;
    }
    m_state->queued += size;
    const bool going = m_thread->queue(
        [state = m_state, bytes = QByteArray(data, qsizetype(size))] {
            state->write(bytes.constData(), bytes.size());
            state->queued -= bytes.size();
        },
        size);
    if (!going) {
        setErrorString(QStringLiteral("The print run was aborted."));
        return -1;
    }
    return size;
}

void OutputFolderFile::close()
{
    if (!isOpen())
        return;
    if (m_thread->callsHere()) {
        if (!m_state->close()) {
            setErrorString(m_state->failure());
            return;
        }
    } else {
        // Closed where it is written, after what is queued for it; no one waits for that.
        m_thread->queueKept([state = m_state] { state->close(); });
    }
    QIODevice::close();
}
