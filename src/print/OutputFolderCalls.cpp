#include "print/OutputFolderCalls.h"

#include "print/PrintProgress.h"
#include "print/PrintTo.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <memory>
#include <system_error>
#include <thread>

namespace {

enum Outcome : int { kPending, kAnswered, kAbandoned };

// A folder that answers does so in milliseconds: the dialog names it only once a wait is longer,
// rather than flashing "Waiting" over every run.
constexpr qint64 kNamedAfterMs = 300;
// How long a run already aborted waits for what it left to be cleared.
constexpr qint64 kAbortedWaitMs = 500;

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

// Keeps the windows answering until `ready`, the progress showing `waitText` once the wait lasts.
void pumpNaming(IPrintProgress* progress, const QString& waitText, bool abortEnds, const std::function<bool()>& ready)
{
    QElapsedTimer waited;
    waited.start();
    bool named = !progress;
    const auto readyOrNamed = [&] {
        if (ready())
            return true;
        if (!named && waited.elapsed() >= kNamedAfterMs) {
            named = true;
            progress->SetProgressText(waitText);
            progress->UpdateNow();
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
    pumpNaming(progress, WaitingForOutputFolderText(folder), abortEnds,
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
    // A look at every design folder (a page missing its design) names none of them.
    if (folder.isEmpty())
        return QStringLiteral("Waiting for the design folders to answer");
    if (file.isEmpty())
        return QStringLiteral("Waiting for the design folder \"%1\" to answer").arg(QDir::toNativeSeparators(folder));
    return QStringLiteral("Waiting for the design folder \"%1\" to answer: the design file \"%2\" is read from it")
        .arg(QDir::toNativeSeparators(folder), QDir::toNativeSeparators(file));
}

bool PumpUntilNaming(IPrintProgress* progress, const QString& waitText, const std::function<bool()>& ready)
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
    if (!offThisThread(progress) || !start(state, call, std::move(leftBehind))) {
        call();
        return FolderAnswer::Answered;
    }
    return waitFor(*state, progress, folder, true, [] { return false; }) ? FolderAnswer::Answered
                                                                           : FolderAnswer::Aborted;
}

void ClearOnOutputFolder(IPrintProgress* progress, const QString& folder, std::function<void()> work)
{
    auto state = std::make_shared<CallState>();
    if (!offThisThread(progress) || !start(state, work, {})) {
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
