#include "foundation/Events.h"

#include <algorithm>
#include <exception>
#include <new>

Event::~Event() = default;

struct EventSource::FireFrame {
    bool sourceDestroyed = false;
    FireFrame* outer = nullptr;
};

EventSource::~EventSource()
{
    for (FireFrame* frame = m_fireFrames; frame; frame = frame->outer)
        frame->sourceDestroyed = true;
    try {
        UnsubscribeAll();
    } catch (...) {
        // Every sink has been let go whatever its OnUnsubscribe did; a destructor cannot report more.
    }
}

void EventSource::Subscribe(EventSink* sink)
{
    if (!sink)
        return;
    m_sinks.push_back(sink);
    try {
        sink->AddSource(this);
    } catch (const std::bad_alloc&) {
        for (std::size_t i = m_sinks.size(); i-- > 0;) {
            if (m_sinks[i] == sink) {
                removeEntryAt(i);
                break;
            }
        }
        throw;
    }
}

bool EventSource::Unsubscribe(EventSink* sink)
{
    if (!sink || std::find(m_sinks.begin(), m_sinks.end(), sink) == m_sinks.end())
        return false;
    // The sink's OnUnsubscribe may change this list, so the entry is looked up again afterwards;
    // and it goes even when OnUnsubscribe throws, or the source would keep a sink that has left.
    try {
        sink->RemoveSource(this);
    } catch (...) {
        removeFirstEntryOf(sink);
        throw;
    }
    removeFirstEntryOf(sink);
    return true;
}

void EventSource::Fire(Event* event)
{
    FireFrame frame;
    frame.outer = m_fireFrames;
    m_fireFrames = &frame;
    ++m_firingDepth;
    // Indexing (not iterators) and reading the size anew each step let sinks subscribe during
    // the broadcast; removed sinks read as null until the outermost broadcast ends.
    for (std::size_t i = 0; i < m_sinks.size(); ++i) {
        EventSink* sink = m_sinks[i];
        if (!sink)
            continue;
        try {
            sink->OnEvent(this, event);
        } catch (...) {
            // One failing receiver must not keep the others from hearing of the event.
        }
        if (frame.sourceDestroyed)
            return;
    }
    --m_firingDepth;
    m_fireFrames = frame.outer;
    compactIfIdle();
}

void EventSource::UnsubscribeAll()
{
    // Counted as a broadcast so that sinks leaving or joining from OnUnsubscribe leave holes
    // instead of moving the entries still to be visited.
    ++m_firingDepth;
    std::exception_ptr failure;
    for (std::size_t i = 0; i < m_sinks.size(); ++i) {
        EventSink* sink = m_sinks[i];
        if (!sink)
            continue;
        try {
            sink->RemoveSource(this);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
        m_sinks[i] = nullptr;
        ++m_holes;
    }
    --m_firingDepth;
    if (m_firingDepth == 0) {
        m_sinks.clear();
        m_holes = 0;
    }
    if (failure)
        std::rethrow_exception(failure);
}

void EventSource::removeEntryAt(std::size_t index)
{
    if (m_firingDepth > 0) {
        m_sinks[index] = nullptr;
        ++m_holes;
    } else {
        m_sinks.erase(m_sinks.begin() + static_cast<std::ptrdiff_t>(index));
    }
}

void EventSource::removeFirstEntryOf(EventSink* sink)
{
    auto it = std::find(m_sinks.begin(), m_sinks.end(), sink);
    if (it != m_sinks.end())
        removeEntryAt(static_cast<std::size_t>(it - m_sinks.begin()));
}

void EventSource::compactIfIdle()
{
    if (m_firingDepth != 0 || m_holes <= 0)
        return;
    m_sinks.erase(std::remove(m_sinks.begin(), m_sinks.end(), nullptr), m_sinks.end());
    m_holes = 0;
}

EventSink::~EventSink()
{
    try {
        UnsubscribeAll();
    } catch (...) {
        // UnsubscribeAll leaves every source before it reports a failure.
    }
}

void EventSink::OnSubscribe(EventSource*) {}

void EventSink::OnUnsubscribe(EventSource*) {}

int EventSink::OnEvent(EventSource*, Event*)
{
    return 0;
}

void EventSink::UnsubscribeAll()
{
    std::exception_ptr failure;
    while (!m_sources.empty()) {
        EventSource* source = m_sources.front();
        try {
            // A source that does not know this sink would leave it in the list for ever.
            if (!source->Unsubscribe(this))
                dropSource(source);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

void EventSink::AddSource(EventSource* source)
{
    m_sources.push_back(source);
    try {
        OnSubscribe(source);
    } catch (const std::bad_alloc&) {
        // The source takes its entry back; this side must match it.
        auto it = std::find(m_sources.rbegin(), m_sources.rend(), source);
        if (it != m_sources.rend())
            m_sources.erase(std::next(it).base());
        throw;
    }
}

void EventSink::RemoveSource(EventSource* source)
{
    if (std::find(m_sources.begin(), m_sources.end(), source) == m_sources.end())
        return;
    struct Drop {
        EventSink* sink;
        EventSource* source;
        ~Drop() { sink->dropSource(source); }
    } drop{this, source};
    OnUnsubscribe(source);
}

void EventSink::dropSource(EventSource* source)
{
    auto it = std::find(m_sources.begin(), m_sources.end(), source);
    if (it != m_sources.end())
        m_sources.erase(it);
}
