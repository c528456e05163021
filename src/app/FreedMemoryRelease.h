// When the heap gives back the memory a job's open or close freed.
#pragma once

#include "foundation/Events.h"

#include <QTimer>

#include <chrono>
#include <functional>

class HeapWarmUp;
class QObject;

// How long what a job's close freed is kept for the next open: the user who closes one job
// usually opens the next at once, through the file dialog, and that open fills the closed
// job's pages instead of taking a page fault for each (ten microseconds each on a virtual
// machine: for a job of 100,000 subjects, as long again as its whole open). A program left
// without a job gives the memory back once it has passed.
inline constexpr std::chrono::milliseconds kFreedMemoryKeptAfterClose = std::chrono::minutes(1);

// A job's open and close free much of what they build on the way (streams read whole, sort
// buffers, the views' first fill, the last job's lists), and the heap keeps those pages for
// the next allocation unless asked to give them back: without it the program holds them for
// as long as it runs. Asked once an open's whole chain has run, and once kept after a close
// (kFreedMemoryKeptAfterClose) with no open since. Where the open of a start's job scans no
// designs, the heap warmed for it goes to the views as the open is announced: this sink hears
// of it before the views, which subscribed after it.
class FreedMemoryRelease : public EventSink {
public:
    // giveBack gives the memory back (GiveBackFreedMemory in the program); context is the
    // object on whose thread it is asked for. warmUp may be null.
    FreedMemoryRelease(QObject* context, HeapWarmUp* warmUp, std::function<void()> giveBack,
                       std::chrono::milliseconds keptAfterClose = kFreedMemoryKeptAfterClose);
    int OnEvent(EventSource* source, Event* event) override;
    // Whether what the last close freed is being kept for an open.
    bool IsKeepingForAnOpen() const { return m_afterClose.isActive(); }

private:
    QObject* m_context;
    HeapWarmUp* m_warmUp;
    std::function<void()> m_giveBack;
    QTimer m_afterClose;
};
