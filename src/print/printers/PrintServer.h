// Calls to the print server made off the interface thread. A server that stops answering (a stuck
// filter, a full spool disk, a network server gone quiet) would otherwise hold the interface
// thread inside the library: here the run's thread turns its event loop meanwhile, so the Printing
// dialog paints and Abort is heard, and a server silent for longer than a bound ends the wait.
#pragma once

#include "print/printers/ServerTraffic.h"

#include <QLoggingCategory>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class IPrintProgress;
class QObject;

// What became of jobs the run gave up on.
Q_DECLARE_LOGGING_CATEGORY(lcPrintServer)

enum class ServerAnswer {
    Answered, // the call returned (whatever the server said)
    Aborted,  // Abort was pressed first
    Silent,   // the server said nothing for longer than the bound
};

struct _http_s;

// What a call on its own thread is told while it waits for the server, and how its answer is
// handed over: the call's results are the waiter's only when the call claims them before the
// waiter gives up on it, so that exactly one of the two decides what the server's answer came to.
class ServerCallControl {
public:
    struct State {
        std::atomic<bool> done{false};
        std::atomic<int> outcome{0}; // pending, answered (claimed by the call), abandoned (by the waiter)
        std::atomic<bool> sawGiveUp{false};
        std::atomic<std::int64_t> heardMs{0};
        // The server's port on the network (none for a socket), and what its connections had
        // received when last looked at.
        int port = -1;
        std::mutex looking;
        std::int64_t lookedMs = 0;
        ServerTraffic traffic;
    };
    explicit ServerCallControl(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    // The call is to stop waiting: Abort was pressed, the window went, or the server was silent
    // past the bound. What a call that was told so brings back is never taken as an answer.
    bool giveUp() const;
    // The server took or gave something: its silence counts from now. (A server on the network
    // is heard on the process's sockets to it besides, each time they receive something.)
    void heard();
    // The library's waits on `http` end once the call is told to give up.
    void listen(_http_s* http);
    // The library waits on `http` for the server's answer whatever the run does meanwhile: a
    // request the server has taken whole makes a job when the server goes on, and only its
    // answer names the job to undo.
    void waitForAnswer(_http_s* http);
    // The call's results are the waiter's: false when the waiter gave up on the call first, and
    // what the server made of it is then the call's to undo.
    bool claim();

private:
    std::shared_ptr<State> m_state;
};

// The print server as the user set it: its address with its port, or the scheduler's socket.
QString PrintServerName();
// The same when the server set is other than this computer's own print service at its usual
// place; empty for that one.
QString PrintServerSetElsewhere();

// A failure of a printer's print server as the run reports it: the printer, the server and the
// reason (the library's or the server's own words).
QString PrintServerFailureText(const QString& printer, const QString& reason);

// How long the print server may stay silent before a run gives up on it.
std::chrono::milliseconds PrintServerBound();
void SetPrintServerBound(std::chrono::milliseconds bound);
// The reason given when the server was silent past the bound: "no answer in 30 s.".
QString PrintServerSilence();

// Runs `call` on a thread of its own while the calling thread turns its event loop, the progress
// showing `waitText`. A call that cannot be told to give up (one inside a library that waits as
// long as it likes) is left to end when the server answers or the library stops waiting: `call`
// must own all it touches.
ServerAnswer CallPrintServer(IPrintProgress* progress, const QString& waitText,
                             std::function<void(ServerCallControl&)> call);

// The same for a window that asks the server and goes on: returns at once, and `answered` hears
// on the interface thread, once, that the call returned (Answered) or that the server was silent
// past the bound (Silent). A `receiver` (an object of the interface thread, the window) gone
// first hears nothing: the answer lands on nothing, and a call that listens is told to give up.
void CallPrintServerLater(QObject* receiver, std::function<void(ServerCallControl&)> call,
                          std::function<void(ServerAnswer)> answered);

// Calls still on their threads, the ones left behind included.
int PrintServerCallsRunning();
