// Calls to the print server made off the interface thread. A server that stops answering (a stuck
// filter, a full spool disk, a network server gone quiet) would otherwise hold the interface
// thread inside the library: here the run's thread turns its event loop meanwhile, so the Printing
// dialog paints and Abort is heard, and a server silent for longer than a bound ends the wait.
#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

class IPrintProgress;
class QObject;

enum class ServerAnswer {
    Answered, // the call returned (whatever the server said)
    Aborted,  // Abort was pressed first
    Silent,   // the server said nothing for longer than the bound
};

// What a call on its own thread is told while it waits for the server.
class ServerCallControl {
public:
    struct State {
        std::atomic<bool> done{false};
        std::atomic<bool> giveUp{false};
        std::atomic<std::int64_t> heardMs{0};
    };
    explicit ServerCallControl(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    // The call is to stop waiting: Abort was pressed, or the server was silent past the bound.
    bool giveUp() const;
    // The server took or gave something: its silence counts from now.
    void heard();

private:
    std::shared_ptr<State> m_state;
};

// The print server as the user may know it: a host name or the scheduler's socket.
QString PrintServerName();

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
