/*
 * Exercises the links that EventSource and EventSink keep to each other, above all when those
 * links change while Fire is still walking the sinks. The fixture holds one source and four sinks
 * that write to one common log: the name plus '+' on subscribing, plus '-' on unsubscribing, and
 * the bare name for a ping. A sink can carry a hook that runs inside the broadcast, and the tests
 * use it to unsubscribe, subscribe, throw, fire again or destroy objects midway. Afterwards they
 * compare the log's order and the lists on both sides, sinks() and sources().
 */
#include "foundation/Events.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct PingEvent : Event {
    int value = 0;
};
struct OtherEvent : Event {};

using Log = std::vector<std::string>;

class RecordingSink : public EventSink {
public:
    // Keeps a reference to the log, not a copy, so the log has to outlive the sink.
    RecordingSink(std::string name, Log& log) : m_name(std::move(name)), m_log(log) {}

    void OnSubscribe(EventSource*) override { m_log.push_back(m_name + "+"); }
    void OnUnsubscribe(EventSource*) override { m_log.push_back(m_name + "-"); }
    int OnEvent(EventSource* source, Event* event) override
    {
        // An event of another type, or a null one, fails the cast and leaves no entry.
        if (!dynamic_cast<PingEvent*>(event))
            return 0;
        // Logged before the hook runs, so a hook that throws or destroys the source still leaves
        // this sink's name behind.
        m_log.push_back(m_name);
        if (onEvent)
            onEvent(source);
        return 0;
    }

    std::function<void(EventSource*)> onEvent;

private:
    std::string m_name;
    Log& m_log;
};

// Leaves out the subscription entries: {"a+", "a", "b-"} becomes {"a"}. back() needs entries that
// are not empty, so a sink must be given a name.
Log firedOnly(const Log& log)
{
    Log result;
    for (const auto& entry : log)
        if (entry.back() != '+' && entry.back() != '-')
            result.push_back(entry);
    return result;
}

class EventsTest : public ::testing::Test {
protected:
    void fire()
    {
        PingEvent ping;
        source.Fire(&ping);
    }
    // Copies the list as it stands. During a broadcast it can hold nulls, so the tests call this
    // after Fire has returned.
    std::vector<EventSink*> liveSinks() const { return source.sinks(); }

    // The order of declaration matters: members are destroyed backwards, so the sinks go first,
    // then the source, then the log that the sinks refer to.
    Log log;
    EventSource source;
    RecordingSink a{"a", log}, b{"b", log}, c{"c", log}, d{"d", log};
};

TEST_F(EventsTest, SubscribeCallsInOrderAndKeepsBothListsInStep)
{
    source.Subscribe(&a);
    source.Subscribe(&b);
    source.Subscribe(&c);
    EXPECT_EQ(log, (Log{"a+", "b+", "c+"}));
    EXPECT_EQ(b.sources(), std::vector<EventSource*>{&source});

    log.clear();
    fire();
    OtherEvent other;
    source.Fire(&other);
    EXPECT_EQ(log, (Log{"a", "b", "c"}));
}

TEST_F(EventsTest, UnsubscribeRemovesOneEntryAndTellsTheSinkFirst)
{
    source.Subscribe(&a);
    source.Subscribe(&b);
    source.Subscribe(&a);
    fire();
    EXPECT_EQ(firedOnly(log), (Log{"a", "b", "a"})) << "a sink subscribed twice is called twice";

    // The list is {a, b, a}. One call takes out the first match and no more, leaving {b, a}, and a
    // still names the source once for its second subscription.
    EXPECT_TRUE(source.Unsubscribe(&a));
    EXPECT_EQ(liveSinks(), (std::vector<EventSink*>{&b, &a}));
    EXPECT_EQ(a.sources().size(), 1u);

    log.clear();
    EXPECT_FALSE(source.Unsubscribe(&c));
    EXPECT_FALSE(source.Unsubscribe(nullptr));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(liveSinks(), (std::vector<EventSink*>{&b, &a}));

    // Reads its own list from inside the callback. Seeing 1 there and nothing after the call pins
    // the order: callback first, removal second.
    struct Watcher : EventSink {
        std::size_t sourcesSeen = 0;
        void OnUnsubscribe(EventSource*) override { sourcesSeen = sources().size(); }
    } watcher;
    source.Subscribe(&watcher);
    EXPECT_TRUE(source.Unsubscribe(&watcher));
    EXPECT_EQ(watcher.sourcesSeen, 1u) << "the sink hears of it while the source is still listed";
    EXPECT_TRUE(watcher.sources().empty());
}

TEST_F(EventsTest, RemovalDuringBroadcastSkipsUnreachedSinksAndCompactsAfterwards)
{
    for (auto* sink : {&a, &b, &c, &d})
        source.Subscribe(sink);
    // b removes itself and c (not yet reached); the list keeps holes until the broadcast ends.
    b.onEvent = [&](EventSource* s) {
        // The entries are set to null in place, not erased, so d stays at index 3 for the loop
        // that is running. The walk then finds c's slot empty and goes on to d.
        EXPECT_TRUE(s->Unsubscribe(&b));
        EXPECT_TRUE(s->Unsubscribe(&c));
        EXPECT_EQ(s->sinks(), (std::vector<EventSink*>{&a, nullptr, nullptr, &d}));
    };
    log.clear();
    fire();
    EXPECT_EQ(firedOnly(log), (Log{"a", "b", "d"}));
    EXPECT_EQ(liveSinks(), (std::vector<EventSink*>{&a, &d}));
    EXPECT_TRUE(c.sources().empty());
}

TEST_F(EventsTest, SinkSubscribedDuringBroadcastIsCalledLastInTheSameBroadcast)
{
    source.Subscribe(&a);
    source.Subscribe(&b);
    a.onEvent = [&](EventSource* s) {
        a.onEvent = nullptr;
        // c is appended to {a, b} while the walk stands at a. "c+" is logged at once and "c" after
        // b, so the walk must see the list grow.
        s->Subscribe(&c);
    };
    log.clear();
    fire();
    EXPECT_EQ(log, (Log{"a", "c+", "b", "c"}));
}

TEST_F(EventsTest, ThrowingSinkDoesNotStopTheBroadcast)
{
    source.Subscribe(&a);
    source.Subscribe(&b);
    source.Subscribe(&c);
    // One sink throws a standard exception and the next a plain int, so catching std::exception
    // alone would not get the broadcast to c.
    a.onEvent = [](EventSource*) { throw std::runtime_error("sink failed"); };
    b.onEvent = [](EventSource*) { throw 42; };
    log.clear();
    EXPECT_NO_THROW(fire());
    EXPECT_EQ(log, (Log{"a", "b", "c"}));
}

TEST_F(EventsTest, NestedBroadcastReachesLiveSinksAndOnlyTheOuterOneCompacts)
{
    for (auto* sink : {&a, &b, &c})
        source.Subscribe(sink);
    // b is called again by the broadcast it starts itself. The counter lets the first call alone
    // unsubscribe and fire, which stops the recursion after one level.
    int depth = 0;
    b.onEvent = [&](EventSource* s) {
        if (depth++ > 0)
            return;
        s->Unsubscribe(&a);
        PingEvent inner;
        s->Fire(&inner);
        // The inner broadcast has ended but the outer one is still running: the hole stays.
        EXPECT_EQ(s->sinks(), (std::vector<EventSink*>{nullptr, &b, &c}));
    };
    log.clear();
    fire();
    // The outer walk calls a and b, the inner one finds {null, b, c} and calls b and c, then the
    // outer one finishes with c.
    EXPECT_EQ(firedOnly(log), (Log{"a", "b", "b", "c", "c"}));
    EXPECT_EQ(liveSinks(), (std::vector<EventSink*>{&b, &c}));
}

TEST_F(EventsTest, SinkDestroyedWhileSubscribedToThreeSourcesLeavesAll)
{
    EventSource second, third;
    auto sink = std::make_unique<RecordingSink>("x", log);
    for (auto* s : {&source, &second, &third})
        s->Subscribe(sink.get());
    source.Subscribe(&a);
    // The sink has to take itself out of all three sources here, or the fire below would call
    // through a dangling pointer.
    sink.reset();
    EXPECT_EQ(liveSinks(), std::vector<EventSink*>{&a});
    EXPECT_TRUE(second.sinks().empty());
    EXPECT_TRUE(third.sinks().empty());
    log.clear();
    fire();
    EXPECT_EQ(log, Log{"a"});
}

TEST_F(EventsTest, SinkDeletedByAnotherSinkDuringBroadcastIsNotCalled)
{
    auto victim = std::make_unique<RecordingSink>("v", log);
    source.Subscribe(&a);
    source.Subscribe(victim.get());
    source.Subscribe(&b);
    // The victim stands between a and b and dies while a is being called, so the walk must find
    // its slot empty when it moves on.
    a.onEvent = [&](EventSource*) { victim.reset(); };
    log.clear();
    fire();
    EXPECT_EQ(firedOnly(log), (Log{"a", "b"}));
    EXPECT_EQ(liveSinks(), (std::vector<EventSink*>{&a, &b}));
}

TEST_F(EventsTest, SourceDestroyedTellsEachSinkOnce)
{
    auto doomed = std::make_unique<EventSource>();
    doomed->Subscribe(&a);
    doomed->Subscribe(&b);
    source.Subscribe(&a);
    log.clear();
    // a is subscribed to two sources: it hears from the dying one and drops that one, but keeps
    // its link to the other.
    doomed.reset();
    EXPECT_EQ(log, (Log{"a-", "b-"}));
    EXPECT_EQ(a.sources(), std::vector<EventSource*>{&source});
    EXPECT_TRUE(b.sources().empty());
}

TEST_F(EventsTest, SourceDestroyedByItsOwnSinkEndsTheBroadcastSafely)
{
    auto doomed = std::make_unique<EventSource>();
    doomed->Subscribe(&a);
    doomed->Subscribe(&b);
    doomed->Subscribe(&c);
    // The source dies inside its own Fire, at the second of three sinks. Its destructor tells all
    // three in list order, and the broadcast ends there: c logs "c-" but never "c".
    b.onEvent = [&](EventSource*) { doomed.reset(); };
    log.clear();
    PingEvent ping;
    doomed->Fire(&ping);
    EXPECT_EQ(log, (Log{"a", "b", "a-", "b-", "c-"}));
    EXPECT_TRUE(c.sources().empty());
}

TEST_F(EventsTest, SinkUnsubscribeAllAndSourceUnsubscribeAllDuringBroadcast)
{
    EventSource second;
    source.Subscribe(&a);
    second.Subscribe(&a);
    a.UnsubscribeAll();
    EXPECT_TRUE(a.sources().empty());
    EXPECT_TRUE(source.sinks().empty());
    EXPECT_TRUE(second.sinks().empty());

    source.Subscribe(&a);
    source.Subscribe(&b);
    // Both sinks are told during a's call, so b is gone before the walk reaches it and logs "b-"
    // without a "b".
    a.onEvent = [](EventSource* s) { s->UnsubscribeAll(); };
    log.clear();
    fire();
    EXPECT_EQ(log, (Log{"a", "a-", "b-"}));
    EXPECT_TRUE(source.sinks().empty());
    EXPECT_TRUE(b.sources().empty());
}

TEST_F(EventsTest, FailingCallbacksKeepBothListsInStep)
{
    struct Failing : EventSink {
        void OnSubscribe(EventSource*) override { throw std::bad_alloc(); }
    } failing;
    source.Subscribe(&a);
    // Running out of memory is passed on to the caller, and the half-made subscription is taken
    // back from both lists.
    EXPECT_THROW(source.Subscribe(&failing), std::bad_alloc);
    EXPECT_EQ(liveSinks(), std::vector<EventSink*>{&a});
    EXPECT_TRUE(failing.sources().empty());

    // Any other failure leaves the subscription made, on both sides.
    struct Refusing : EventSink {
        void OnSubscribe(EventSource*) override { throw std::runtime_error("no"); }
    } refusing;
    EXPECT_THROW(source.Subscribe(&refusing), std::runtime_error);
    EXPECT_EQ(liveSinks(), (std::vector<EventSink*>{&a, &refusing}));
    EXPECT_EQ(refusing.sources(), std::vector<EventSource*>{&source});
    source.Unsubscribe(&refusing);

    // A sink that throws while leaving has still left, on both sides.
    struct Throwing : EventSink {
        void OnUnsubscribe(EventSource*) override { throw std::runtime_error("busy"); }
    } throwing;
    source.Subscribe(&throwing);
    EXPECT_THROW(source.Unsubscribe(&throwing), std::runtime_error);
    EXPECT_EQ(liveSinks(), std::vector<EventSink*>{&a});
    EXPECT_TRUE(throwing.sources().empty());
}

TEST_F(EventsTest, CopiesCarryNoSubscriptions)
{
    source.Subscribe(&a);
    // A copied list would name sinks whose own sources() do not name the copy, so a copy starts
    // empty and the original link stays as it was.
    EventSource copy(source);
    EXPECT_TRUE(copy.sinks().empty());
    RecordingSink sinkCopy(a);
    EXPECT_TRUE(sinkCopy.sources().empty());
    EXPECT_EQ(a.sources(), std::vector<EventSource*>{&source});
}

} // namespace
