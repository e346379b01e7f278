// Sources: cold, synchronous inside subscribe, errors from bodies, serialised
// emission from several threads, timers and intervals on virtual time.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "rx/rx.h"
#include "rx/testing.h"

using namespace std::chrono_literals;

namespace {

// Checks how sources behave from subscription to their end. Most tests build a source, attach a
// recorder with subscribe_to and read back values, completion and error text. A body runs inside
// subscribe, so without another thread or scheduler the results can be read on the next line.
// Virtual-time tests pass the coordination of a test scheduler, where due ticks run as advance_by
// moves the clock. Tests that start threads join them before reading what they wrote.
TEST(Create, BodyRunsInsideSubscribeOnTheSubscribingThreadOncePerSubscription) {
    int runs = 0;
    std::thread::id body_thread;
    auto o = rx::observable<>::create<int>([&](rx::subscriber<int> s) {
        ++runs;
        body_thread = std::this_thread::get_id();
        s.on_next(runs);
        s.on_completed();
    });
    EXPECT_EQ(runs, 0) << "creating does nothing";
    rx::testing::recorder<int> a, b;
    a.subscribe_to(o);
    EXPECT_EQ(a.values(), std::vector<int>{1}) << "delivered before subscribe returns";
    EXPECT_TRUE(a.completed());
    b.subscribe_to(o);
    EXPECT_EQ(b.values(), std::vector<int>{2});
    EXPECT_EQ(body_thread, std::this_thread::get_id());
}

TEST(Create, ExceptionFromBodyBecomesOnError) {
    rx::testing::recorder<int> rec;
    rec.subscribe_to(rx::observable<>::create<int>([](rx::subscriber<int> s) {
        s.on_next(1);
        throw std::runtime_error("body failed");
    }));
    EXPECT_EQ(rec.values(), std::vector<int>{1});
    EXPECT_EQ(rec.error_text(), "body failed");
}

TEST(Create, BodySeesUnsubscribeAndCleanupRunsOnceOnTheUnsubscribingThread) {
    // A copy of the subscriber outlives the body, which returns without a terminal event, so the
    // run is still live when subscribe returns.
    std::optional<rx::subscriber<int>> held;
    int cleanups = 0;
    std::thread::id cleanup_thread;
    auto sub = rx::observable<>::create<int>([&](rx::subscriber<int> s) {
                   s.add([&] {
                       ++cleanups;
                       cleanup_thread = std::this_thread::get_id();
                   });
                   held = s;
               }).subscribe([](int) {});
    EXPECT_TRUE(held->is_subscribed());
    // The join makes the other thread's writes visible here, so cleanups and cleanup_thread can be
    // plain variables.
    std::thread([&] { sub.unsubscribe(); }).join();
    EXPECT_FALSE(held->is_subscribed());
    EXPECT_EQ(cleanups, 1);
    EXPECT_NE(cleanup_thread, std::this_thread::get_id());
    held->on_next(5);  // dropped, no crash
}

TEST(Create, BodyUnsubscribingItsSubscriberEndsTheRunDownstream) {
    auto body = [](rx::subscriber<int> s) {
        s.on_next(1);
        s.unsubscribe();
        s.on_next(2);
    };
    rx::testing::recorder<int> rec;
    auto sub = rec.subscribe_to(rx::observable<>::create<int>(body));
    EXPECT_FALSE(sub.is_subscribed());
    EXPECT_EQ(rec.values(), std::vector<int>{1});
    int finished = 0;
    // A second run of the same body: finally has to fire although the body ends by unsubscribing
    // and calls no terminal event.
    rx::observable<>::create<int>(body).finally([&] { ++finished; }).subscribe([](int) {});
    EXPECT_EQ(finished, 1);
}

TEST(Create, CallsFromSeveralThreadsNeverOverlapAndOnlyTheFirstTerminalCounts) {
    for (int round = 0; round < 10; ++round) {
        rx::testing::recorder<int> rec;
        std::vector<std::thread> threads;
        rec.subscribe_to(rx::observable<>::create<int>([&](rx::subscriber<int> s) {
            // The body returns while the threads may still be publishing, so each of them captures
            // its own copy of s.
            for (int t = 0; t < 4; ++t)
                threads.emplace_back([s, t] {
                    // Thread and position are packed into one number: thread 2 sends 2000 to 2199,
                    // so v / 1000 gives the thread and v % 1000 the position.
                    for (int i = 0; i < 200; ++i) s.on_next(t * 1000 + i);
                    if (t % 2) s.on_completed();
                    else s.on_error(std::make_exception_ptr(std::runtime_error("e")));
                });
        }));
        for (auto& t : threads) t.join();
        EXPECT_FALSE(rec.overlapped());
        // The two flags must differ: both set would mean two terminal events got through, neither
        // set that none did.
        EXPECT_TRUE(rec.completed() != static_cast<bool>(rec.error())) << "exactly one terminal event";
        // Values of one thread keep their order.
        std::vector<int> last(4, -1);
        for (int v : rec.values()) {
            // The first terminal event can cut off what other threads still send, so the test
            // checks rising positions and not a total. Starting from -1 lets position 0 pass; 2003
            // after 2001 passes as well, 2001 after 2003 fails.
            EXPECT_GT(v % 1000, last[v / 1000]);
            last[v / 1000] = v % 1000;
        }
    }
}

TEST(Just, EmitsSynchronouslyAndCompletes) {
    rx::testing::recorder<std::string> rec;
    rec.subscribe_to(rx::observable<>::just(std::string("x")));
    EXPECT_EQ(rec.values(), std::vector<std::string>{"x"});
    EXPECT_TRUE(rec.completed());
}

TEST(SimpleSources, ErrorEmptyNeverIterateRange) {
    struct Case {
        const char* name;
        rx::observable<int> o;
        std::vector<int> values;
        bool completed;
        std::string error;
    };
    // range includes its upper bound, so (4, 6) gives three values. never and a
    // default-constructed observable share one expectation: no value, no completion and no error.
    std::vector<Case> cases{
        {"error(ptr)", rx::observable<>::error<int>(std::make_exception_ptr(std::logic_error("p"))), {}, false, "p"},
        {"error(exception)", rx::observable<>::error<int>(std::runtime_error("e")), {}, false, "e"},
        {"empty", rx::observable<>::empty<int>(), {}, true, ""},
        {"never", rx::observable<>::never<int>(), {}, false, ""},
        {"iterate", rx::observable<>::iterate(std::vector<int>{3, 1, 2}), {3, 1, 2}, true, ""},
        {"range", rx::observable<>::range(4, 6), {4, 5, 6}, true, ""},
        {"default-constructed", rx::observable<int>(), {}, false, ""},
    };
    for (auto& c : cases) {
        rx::testing::recorder<int> rec;
        rec.subscribe_to(c.o);
        EXPECT_EQ(rec.values(), c.values) << c.name;
        EXPECT_EQ(rec.completed(), c.completed) << c.name;
        EXPECT_EQ(rec.error_text(), c.error) << c.name;
    }
}

TEST(Defer, FactoryRunsPerSubscriptionAndItsExceptionBecomesOnError) {
    int calls = 0;
    auto o = rx::observable<>::defer([&] {
        // The counter goes up before the throw, so the failed second call still uses up a number
        // and the third subscriber gets 3.
        if (++calls == 2) throw std::runtime_error("factory failed");
        return rx::observable<>::just(calls);
    });
    EXPECT_EQ(calls, 0);
    rx::testing::recorder<int> a, b, c;
    a.subscribe_to(o);
    b.subscribe_to(o);
    c.subscribe_to(o);
    EXPECT_EQ(a.values(), std::vector<int>{1});
    EXPECT_EQ(b.error_text(), "factory failed");
    EXPECT_EQ(c.values(), std::vector<int>{3});
}

TEST(Timer, TicksOnceAfterTheDelayInVirtualTimeAndUnsubscribeCancelsIt) {
    rx::schedulers::test ts;
    rx::testing::recorder<long> rec(&ts);
    const auto start = ts.now();
    rec.subscribe_to(rx::observable<>::timer(30s, ts.get_coordination()));
    ts.advance_by(29s);
    EXPECT_TRUE(rec.values().empty());
    ts.advance_by(1s);
    EXPECT_EQ(rec.values(), std::vector<long>{0});
    EXPECT_EQ(rec.times().at(0), start + 30s);
    EXPECT_TRUE(rec.completed());

    rx::testing::recorder<long> cancelled(&ts);
    auto sub = cancelled.subscribe_to(rx::observable<>::timer(1h, ts.get_coordination()));
    ts.advance_by(30min);
    sub.unsubscribe();
    // The cancelled tick has to leave the queue at once, not wait there until its hour is up.
    EXPECT_EQ(ts.pending(), 0u);
    ts.advance_by(2h);
    EXPECT_TRUE(cancelled.values().empty());
}

TEST(Timer, DefaultOnAPlainThreadWaitsInsideSubscribe) {
    rx::testing::recorder<long> rec;
    const auto start = std::chrono::steady_clock::now();
    rec.subscribe_to(rx::observable<>::timer(20ms));
    EXPECT_TRUE(rec.completed());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}

TEST(Interval, TicksEveryPeriodUntilUnsubscribed) {
    rx::schedulers::test ts;
    rx::testing::recorder<long> rec(&ts);
    auto sub = rec.subscribe_to(rx::observable<>::interval(10s, ts.get_coordination()));
    ts.advance_by(35s);
    // The first tick comes after one full period, not at subscription: the ticks at 10s, 20s and
    // 30s carry 0, 1 and 2, and the one due at 40s lies beyond the 35s.
    EXPECT_EQ(rec.values(), (std::vector<long>{0, 1, 2}));
    sub.unsubscribe();
    ts.advance_by(1h);
    EXPECT_EQ(rec.values().size(), 3u);
    EXPECT_EQ(ts.pending(), 0u);
}

}  // namespace
