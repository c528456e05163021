#include "print/printers/PrintServer.h"

#include "print/PrintProgress.h"
#include "print/PrintTo.h"

#include <cups/cups.h>

#include <thread>

namespace {

std::int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The scheduler's own client time-outs are of this order; a local server answers in milliseconds.
std::atomic<std::int64_t> g_boundMs{30000};
std::atomic<int> g_running{0};

bool silentTooLong(const ServerCallControl::State& state)
{
    return nowMs() - state.heardMs.load() > g_boundMs.load();
}

} // namespace

bool ServerCallControl::giveUp() const { return m_state->giveUp.load() || silentTooLong(*m_state); }

void ServerCallControl::heard() { m_state->heardMs.store(nowMs()); }

QString PrintServerName() { return QString::fromLocal8Bit(cupsServer()); }

QString PrintServerFailureText(const QString& printer, const QString& reason)
{
    return QStringLiteral("Printer \"%1\" on print server %2: %3").arg(printer, PrintServerName(), reason);
}

std::chrono::milliseconds PrintServerBound() { return std::chrono::milliseconds(g_boundMs.load()); }

void SetPrintServerBound(std::chrono::milliseconds bound) { g_boundMs.store(bound.count()); }

int PrintServerCallsRunning() { return g_running.load(); }

ServerAnswer CallPrintServer(IPrintProgress* progress, const QString& waitText,
                             std::function<void(ServerCallControl&)> call)
{
    if (IsPrintAborted())
        return ServerAnswer::Aborted;
    auto state = std::make_shared<ServerCallControl::State>();
    state->heardMs.store(nowMs());
    if (progress) {
        progress->SetProgressText(waitText);
        progress->UpdateNow();
    }
    ++g_running;
    try {
        std::thread([state, call = std::move(call)] {
            ServerCallControl control(state);
            try {
                call(control);
            } catch (...) {
                // What the call could not do it reports through what it owns; the thread just ends.
            }
            state->done.store(true);
            --g_running;
            CPrintTo::WakePump();
        }).detach();
    } catch (...) {
        --g_running;
        throw;
    }
    CPrintTo::PumpUntil([&] { return state->done.load() || silentTooLong(*state); });
    if (state->done.load())
        return ServerAnswer::Answered;
    // Left behind: a call that listens stops at its next look, and one that cannot ends with the
    // library's own wait, its results unread.
    state->giveUp.store(true);
    return IsPrintAborted() ? ServerAnswer::Aborted : ServerAnswer::Silent;
}
