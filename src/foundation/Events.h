// The program's notification mechanism: a sender builds an Event and hands it to an EventSource,
// which calls every subscribed EventSink. Sources and sinks are used on the user-interface thread
// only; subscribing, unsubscribing and firing again from inside a broadcast are all allowed.
#pragma once

#include <cstdint>
#include <vector>

class EventSource;
class EventSink;

// Base of every notification. Concrete events add the fields they carry; the sender builds them
// (usually on its stack) and the source neither copies nor keeps them.
class Event {
public:
    virtual ~Event();
};

// Base (or member) of every object that broadcasts. Neither side owns the other: a source and a
// sink only hold plain pointers to each other and both lists always change together.
class EventSource {
public:
    EventSource() = default;
    virtual ~EventSource();

    // Subscriptions belong to the object, not to its value: a copy starts with no sinks, and
    // assigning leaves the subscribers of the target as they were.
    EventSource(const EventSource&) : EventSource() {}
    EventSource& operator=(const EventSource&) { return *this; }

    // Appends the sink (a sink subscribed twice is called twice) and tells it through
    // EventSink::OnSubscribe. Running out of memory undoes the subscription on both sides and
    // passes std::bad_alloc on.
    void Subscribe(EventSink* sink);

    // Removes the first entry of the sink, telling it first through EventSink::OnUnsubscribe;
    // false for a null sink or one that is not subscribed.
    bool Unsubscribe(EventSink* sink);

    // Calls EventSink::OnEvent of every sink in subscription order, including those subscribed
    // during the broadcast and leaving out those removed before they were reached. An exception
    // thrown by a sink is dropped and the broadcast goes on.
    void Fire(Event* event);

    // Removes every sink, telling each through EventSink::OnUnsubscribe.
    void UnsubscribeAll();

    // The sink list as it stands; entries removed during a broadcast read as null until the
    // outermost broadcast ends.
    const std::vector<EventSink*>& sinks() const { return m_sinks; }
    bool isFiring() const { return m_firingDepth > 0; }

private:
    struct FireFrame;

    void removeEntryAt(std::size_t index);
    void removeFirstEntryOf(EventSink* sink);
    void compactIfIdle();

    std::vector<EventSink*> m_sinks;
    std::int32_t m_firingDepth = 0;
    std::int32_t m_holes = 0;
    // The broadcasts under way, innermost first, so that a source destroyed by one of its own
    // sinks can tell them to stop before they touch it again.
    FireFrame* m_fireFrames = nullptr;
};

// Base of every receiver.
class EventSink {
public:
    EventSink() = default;
    virtual ~EventSink();

    // As for sources: a copy is subscribed to nothing, and assignment keeps the target's sources.
    EventSink(const EventSink&) : EventSink() {}
    EventSink& operator=(const EventSink&) { return *this; }

    // Called after the sink was added to a source.
    virtual void OnSubscribe(EventSource* source);
    // Called while the sink is leaving a source, with the source still in the sink's list. It
    // must not throw when the source or the sink is being destroyed.
    virtual void OnUnsubscribe(EventSource* source);
    // Receives a broadcast. Receivers tell events apart by their run-time type (first match
    // wins) and ignore the rest. The result is not used by the source.
    virtual int OnEvent(EventSource* source, Event* event);

    // Leaves every source this sink is subscribed to.
    void UnsubscribeAll();

    const std::vector<EventSource*>& sources() const { return m_sources; }

private:
    friend class EventSource;

    void AddSource(EventSource* source);
    void RemoveSource(EventSource* source);
    void dropSource(EventSource* source);

    std::vector<EventSource*> m_sources;
};
