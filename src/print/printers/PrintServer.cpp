#include "print/printers/PrintServer.h"

#include "print/PrintProgress.h"
#include "print/PrintTo.h"

#include <QCoreApplication>
#include <QPointer>
#include <QPrinterInfo>
#include <QTimer>

#include <cups/cups.h>

#include <QString>

#include <algorithm>
#include <climits>
#include <mutex>
#include <thread>

Q_LOGGING_CATEGORY(lcPrintServer, "brackmoor.print.server")

namespace {

enum Outcome : int { kPending, kAnswered, kAbandoned };

std::int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The scheduler's own client time-outs are of this order; a local server answers in milliseconds.
std::atomic<std::int64_t> g_boundMs{30000};
std::atomic<int> g_running{0};

// How often the sockets to a server on the network are looked at: the silence is measured to this.
constexpr std::int64_t kLookMs = 100;

// Bytes received from the server since the last look are heard now. Whoever asks first looks;
// the others take what it saw.
void lookAtSockets(ServerCallControl::State& state)
{
    if (state.port <= 0)
        return;
    const std::unique_lock lock(state.looking, std::try_to_lock);
    const std::int64_t now = nowMs();
    if (!lock.owns_lock() || now - state.lookedMs < kLookMs)
        return;
    state.lookedMs = now;
    const ServerTraffic traffic = TrafficFromPort(state.port);
    if (traffic == state.traffic)
        return;
    state.traffic = traffic;
    state.heardMs.store(now);
}

bool silentTooLong(ServerCallControl::State& state)
{
    lookAtSockets(state);
    return nowMs() - state.heardMs.load() > g_boundMs.load();
}

// The waiter gives up on the call: false when the call claimed its answer first.
bool abandon(ServerCallControl::State& state)
{
    int pending = kPending;
    return state.outcome.compare_exchange_strong(pending, kAbandoned) || pending == kAbandoned;
}

int stopOnGiveUp(http_t*, void* control) { return static_cast<const ServerCallControl*>(control)->giveUp() ? 0 : 1; }

int keepWaiting(http_t*, void*) { return 1; }

// How often a waiting library asks whether to go on waiting.
constexpr double kWaitLook = 0.05;
// The library reads an answer's body with no one to ask: a pause longer than its look between
// the answer's head and the rest, or within the rest (a busy server, a packet sent again on the
// way), ends the read as if the answer were damaged. Waiting for an answer whatever comes, the
// look is this long, so such a pause is waited out.
constexpr double kAnswerLook = 30.0;

// Qt loads its printer support on first use without a guard: calls that start together on two
// threads would each load it, and one copy would be lost. It is loaded once, here, on the thread
// that starts the calls, before any of them; the lookup that loads it is pointed at no server
// (the library's server is this thread's own), so nothing here waits for an answer.
void loadPrinterSupport()
{
    static std::once_flag once;
    std::call_once(once, [] {
        cupsSetServer("/nonexistent/brackmoor-loads-its-printer-support");
        (void)QPrinterInfo::availablePrinterNames();
        cupsSetServer(nullptr); // back to the one the environment names: the program names none itself
    });
}

// Starts `call` on a thread of its own, its silence counted from now; `ended` runs on that
// thread once the call is done.
void startCall(const std::shared_ptr<ServerCallControl::State>& state, std::function<void(ServerCallControl&)> call,
               std::function<void()> ended)
{
    loadPrinterSupport();
    if (cupsServer()[0] != '/') {
        state->port = ippPort();
        state->traffic = TrafficFromPort(state->port);
        state->lookedMs = nowMs();
    }
    state->heardMs.store(nowMs());
    ++g_running;
    try {
        std::thread([state, call = std::move(call), ended = std::move(ended)] {
            ServerCallControl control(state);
            try {
                call(control);
            } catch (...) {
                // What the call could not do it reports through what it owns; the thread just ends.
            }
            // A call that was told to give up stopped short: what it holds is no answer.
            if (!state->sawGiveUp.load())
                control.claim();
            state->done.store(true);
            ended();
            --g_running;
        }).detach();
    } catch (...) {
        --g_running;
        throw;
    }
}

// A window's wait for a call: a child of the window, so that the window's going ends it.
class ServerWait final : public QObject {
public:
    ServerWait(QObject* receiver, std::shared_ptr<ServerCallControl::State> state,
               std::function<void(ServerAnswer)> answered)
        : QObject(receiver), m_state(std::move(state)), m_answered(std::move(answered))
    {
        m_bound.setSingleShot(true);
        connect(&m_bound, &QTimer::timeout, this, [this] { look(); });
    }
    // The window went before the answer: a call that listens stops at its next look.
    ~ServerWait() override { abandon(*m_state); }

    // On the call's end, and when the bound may have passed.
    void look()
    {
        if (m_state->outcome.load() == kAnswered)
            return finish(ServerAnswer::Answered);
        if (m_state->done.load() || silentTooLong(*m_state))
            return finish(abandon(*m_state) ? ServerAnswer::Silent : ServerAnswer::Answered);
        arm();
    }
    // The next look when the bound would pass (a call that listens may have heard the server).
    void arm()
    {
        const std::int64_t left = g_boundMs.load() - (nowMs() - m_state->heardMs.load());
        // A server on the network is heard on its sockets, looked at now and then meanwhile.
        const std::int64_t next = m_state->port > 0 ? std::min(left + 1, kLookMs) : left + 1;
        m_bound.start(int(std::clamp<std::int64_t>(next, 1, INT_MAX)));
    }

private:
    void finish(ServerAnswer answer)
    {
        // Gone before the window hears: what the window does with the answer (close itself, run a
        // dialog of its own) finds no wait left to end.
        std::function<void(ServerAnswer)> answered = std::move(m_answered);
        delete this;
        answered(answer);
    }

    std::shared_ptr<ServerCallControl::State> m_state;
    std::function<void(ServerAnswer)> m_answered;
    QTimer m_bound;
};

} // namespace

bool ServerCallControl::giveUp() const
{
    if (m_state->outcome.load() != kAbandoned && !silentTooLong(*m_state))
        return false;
    m_state->sawGiveUp.store(true);
    return true;
}

void ServerCallControl::heard() { m_state->heardMs.store(nowMs()); }

bool ServerCallControl::claim()
{
    int pending = kPending;
    return m_state->outcome.compare_exchange_strong(pending, kAnswered) || pending == kAnswered;
}

void ServerCallControl::listen(http_t* http)
{
    if (http)
        httpSetTimeout(http, kWaitLook, stopOnGiveUp, this);
}

void ServerCallControl::waitForAnswer(http_t* http)
{
    if (http)
        httpSetTimeout(http, kAnswerLook, keepWaiting, this);
}

QString PrintServerName()
{
    const QString server = QString::fromLocal8Bit(cupsServer());
    if (server.startsWith(QLatin1Char('/')))
        return server;
    // The library keeps the port apart from the host it was set with, and an IPv6 address in the
    // brackets it was set in.
    const bool bare = server.contains(QLatin1Char(':')) && !server.startsWith(QLatin1Char('['));
    const QString host = bare ? QLatin1Char('[') + server + QLatin1Char(']') : server;
    return host + QLatin1Char(':') + QString::number(ippPort());
}

QString PrintServerSetElsewhere()
{
    const QByteArray server(cupsServer());
    const bool own = server == "/run/cups/cups.sock" || server == "/var/run/cups/cups.sock"
                     || (server == "localhost" && ippPort() == IPP_PORT);
    return own ? QString() : PrintServerName();
}

QString PrintServerFailureText(const QString& printer, const QString& reason)
{
    return QStringLiteral("Printer \"%1\" on print server %2: %3").arg(printer, PrintServerName(), reason);
}

std::chrono::milliseconds PrintServerBound() { return std::chrono::milliseconds(g_boundMs.load()); }

void SetPrintServerBound(std::chrono::milliseconds bound) { g_boundMs.store(bound.count()); }

QString PrintServerSilence()
{
    const auto seconds = std::chrono::duration<double>(PrintServerBound()).count();
    return QStringLiteral("no answer in %1 s.").arg(seconds, 0, 'g', 3);
}

int PrintServerCallsRunning() { return g_running.load(); }

ServerAnswer CallPrintServer(IPrintProgress* progress, const QString& waitText,
                             std::function<void(ServerCallControl&)> call)
{
    if (IsPrintAborted())
        return ServerAnswer::Aborted;
    auto state = std::make_shared<ServerCallControl::State>();
    if (progress) {
        progress->SetWaitingText(waitText);
        progress->UpdateNow();
    }
    startCall(state, std::move(call), [] { CPrintTo::WakePump(); });
    CPrintTo::PumpUntil(
        [&] { return state->outcome.load() == kAnswered || state->done.load() || silentTooLong(*state); });
    if (!abandon(*state))
        return ServerAnswer::Answered;
    // Left behind: a call that listens stops at its next look, and one that cannot ends with the
    // library's own wait, its results unread.
    return IsPrintAborted() ? ServerAnswer::Aborted : ServerAnswer::Silent;
}

void CallPrintServerLater(QObject* receiver, std::function<void(ServerCallControl&)> call,
                          std::function<void(ServerAnswer)> answered)
{
    auto state = std::make_shared<ServerCallControl::State>();
    // Read on the interface thread only: the call's thread just hands it back there.
    auto wait = std::make_shared<QPointer<ServerWait>>(new ServerWait(receiver, state, std::move(answered)));
    startCall(state, std::move(call), [wait] {
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app,
                [wait] {
                    if (ServerWait* alive = *wait)
                        alive->look();
                },
                Qt::QueuedConnection);
    });
    // The answer comes through the event loop, never inside this call.
    (*wait)->arm();
}
