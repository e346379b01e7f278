// Subjects (subject, behavior, replay), publish/ref_count and blocking waits:
// termination, concurrent publishers, re-entrant publishing and subscribing.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "rx/rx.h"
#include "rx/testing.h"

namespace {

// Checks how subjects pass published values on, and how ref_count and the blocking calls treat the
// run beneath them. Subject tests publish through get_subscriber and listen through
// get_observable, with recorders or plain vectors collecting what arrives. With a single publisher
// the results are read right after on_next returns; the concurrent test joins its publishers and
// waits for a known count. The kinds differ in what a late subscriber gets: nothing earlier from a
// subject, the current value from a behavior, the last few from a replay.
TEST(Subject, PassesOnlyWhatIsPublishedAfterJoining) {
    rx::subjects::subject<int> s;
    auto in = s.get_subscriber();
    EXPECT_FALSE(s.has_observers());
    in.on_next(1);
    rx::testing::recorder<int> rec;
    auto sub = rec.subscribe_to(s.get_observable());
    EXPECT_TRUE(s.has_observers());
    in.on_next(2);
    sub.unsubscribe();
    EXPECT_FALSE(s.has_observers());
    in.on_next(3);
    EXPECT_EQ(rec.values(), std::vector<int>{2});
}

TEST(Behavior, NewSubscriberGetsTheCurrentValueInsideSubscribeThenLaterOnes) {
    rx::subjects::behavior<std::string> b("");
    auto in = b.get_subscriber();
    in.on_next("a");
    rx::testing::recorder<std::string> rec;
    rec.subscribe_to(b.get_observable());
    EXPECT_EQ(rec.values(), std::vector<std::string>{"a"});
    in.on_next("b");
    EXPECT_EQ(rec.values(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(b.get_value(), "b");
    EXPECT_EQ(b.get_observable().as_blocking().first(), "b");
}

TEST(Behavior, AfterTerminationLateSubscribersGetOnlyTheTerminalEvent) {
    for (bool with_error : {false, true}) {
        rx::subjects::behavior<int> b(0);
        auto in = b.get_subscriber();
        rx::testing::recorder<int> early;
        early.subscribe_to(b.get_observable());
        in.on_next(1);
        if (with_error) in.on_error(std::make_exception_ptr(std::runtime_error("stream failed")));
        else in.on_completed();
        in.on_next(2);  // dropped for good
        rx::testing::recorder<int> late;
        late.subscribe_to(b.get_observable());
        // 0 is the initial value, received inside subscribe. The terminal event keeps 2 out and
        // also stops the subject from handing its current value to late.
        EXPECT_EQ(early.values(), (std::vector<int>{0, 1}));
        EXPECT_TRUE(late.values().empty());
        EXPECT_EQ(late.completed(), !with_error);
        EXPECT_EQ(late.error_text(), with_error ? "stream failed" : "");
        EXPECT_FALSE(b.has_observers());
    }
}

TEST(Subject, ConcurrentPublishersReachEachSubscriberOneAtATimeInPublicationOrder) {
    rx::subjects::behavior<int> b(-1);
    rx::testing::recorder<int> r1, r2;
    r1.subscribe_to(b.get_observable());
    r2.subscribe_to(b.get_observable().distinct_until_changed());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&b, t] {
            auto in = b.get_subscriber();
            for (int i = 0; i < 300; ++i) in.on_next(t * 1000 + i);
        });
    // Subscribing while others publish is safe too.
    rx::testing::recorder<int> joiner;
    // How many values this one sees depends on when it joins, so it is checked for overlap and not
    // for content.
    joiner.subscribe_to(b.get_observable());
    for (auto& t : threads) t.join();
    // 1201 is the initial -1 plus 4 threads times 300 values.
    ASSERT_TRUE(r1.wait_values(1201));
    ASSERT_TRUE(r2.wait_values(1201));
    for (auto* r : {&r1, &r2}) {
        EXPECT_FALSE(r->overlapped());
        auto got = r->values();
        EXPECT_EQ(got.size(), 1201u);
        std::vector<int> last(4, -1);
        // Index 0 holds the initial -1 and must be skipped: -1 / 1000 is 0 and -1 % 1000 is -1, so
        // it would count as thread 0 and fail the check against -1.
        for (std::size_t i = 1; i < got.size(); ++i) {
            EXPECT_GT(got[i] % 1000, last[got[i] / 1000]);
            last[got[i] / 1000] = got[i] % 1000;
        }
    }
    EXPECT_FALSE(joiner.overlapped());
}

TEST(Subject, PublishingFromAHandlerKeepsOrderForEverySubscriber) {
    rx::subjects::subject<int> s;
    auto in = s.get_subscriber();
    std::vector<int> a, b;
    s.get_observable().subscribe([&](int v) {
        a.push_back(v);
        // Delivered on the spot, 2 would overtake 1 for a subscriber served after this one, and b
        // would end as {2, 1}.
        if (v == 1) in.on_next(2);  // queued behind the delivery of 1 to everyone
    });
    s.get_observable().subscribe([&](int v) { b.push_back(v); });
    in.on_next(1);
    EXPECT_EQ(a, (std::vector<int>{1, 2}));
    EXPECT_EQ(b, (std::vector<int>{1, 2}));
}

TEST(Behavior, SubscribingFromInsideADeliveryStillGetsTheValueSynchronously) {
    rx::subjects::behavior<int> b(0);
    std::vector<int> inner;
    bool got_inside = false;
    b.get_observable().subscribe([&](int v) {
        if (v != 1) return;
        // take(1) ends the inner run after one value, so inner stays at {1} even though b is still
        // in the middle of delivering 1.
        b.get_observable().take(1).subscribe([&](int w) { inner.push_back(w); });
        // Read before the handler returns: a value queued behind the current delivery would arrive
        // too late to set this.
        got_inside = !inner.empty();
    });
    b.get_subscriber().on_next(1);
    EXPECT_TRUE(got_inside);
    EXPECT_EQ(inner, std::vector<int>{1});
}

TEST(Replay, NewSubscribersGetTheLastValuesEvenAfterCompletion) {
    rx::subjects::replay<int> r(2);
    auto in = r.get_subscriber();
    // With room for 2, the replay holds {2, 3} after this loop, which live gets on joining; 4 then
    // pushes out 2, leaving {3, 4} for late.
    for (int v : {1, 2, 3}) in.on_next(v);
    rx::testing::recorder<int> live;
    live.subscribe_to(r.get_observable());
    in.on_next(4);
    in.on_completed();
    rx::testing::recorder<int> late;
    late.subscribe_to(r.get_observable());
    EXPECT_EQ(live.values(), (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(late.values(), (std::vector<int>{3, 4}));
    EXPECT_TRUE(late.completed());
}

// bool has a container of its own kind in the standard library; the subjects must not care.
TEST(Replay, BoolValuesAreReplayedAsForAnyType) {
    // std::vector<bool> packs its elements and hands out proxies instead of bool references, so
    // storage code that relies on references to elements works for int and breaks here.
    rx::subjects::replay<bool> r(2);
    rx::subjects::behavior<bool> b(true);
    r.get_subscriber().on_next(false);
    r.get_subscriber().on_next(true);
    r.get_subscriber().on_completed();
    rx::testing::recorder<bool> late, current;
    late.subscribe_to(r.get_observable());
    current.subscribe_to(b.get_observable());
    EXPECT_EQ(late.values(), (std::vector<bool>{false, true}));
    EXPECT_TRUE(late.completed());
    EXPECT_EQ(current.values(), (std::vector<bool>{true}));
}

TEST(PublishRefCount, SharesOneRunWhileSubscribedAndRunsAgainAfterward) {
    rx::testing::test_source<int> src;
    auto shared = src.get_observable().publish().ref_count();
    rx::testing::recorder<int> a, b;
    auto sa = a.subscribe_to(shared);
    auto sb = b.subscribe_to(shared);
    // subscriptions counts the runs started so far, active those still open. The second subscriber
    // joins the run that the first one started.
    EXPECT_EQ(src.subscriptions(), 1u);
    src.on_next(1);
    sa.unsubscribe();
    EXPECT_EQ(src.active(), 1u);
    src.on_next(2);
    sb.unsubscribe();
    EXPECT_EQ(src.active(), 0u);
    EXPECT_EQ(a.values(), std::vector<int>{1});
    EXPECT_EQ(b.values(), (std::vector<int>{1, 2}));
    rx::testing::recorder<int> c;
    auto sc = c.subscribe_to(shared);
    EXPECT_EQ(src.subscriptions(), 2u);
    sc.unsubscribe();
}

TEST(Blocking, FirstLastAndTheirFailures) {
    EXPECT_EQ(rx::observable<>::iterate(std::vector<int>{4, 5, 6}).as_blocking().first(), 4);
    EXPECT_EQ(rx::observable<>::iterate(std::vector<int>{4, 5, 6}).as_blocking().last(), 6);
    EXPECT_THROW(rx::observable<>::empty<int>().as_blocking().first(), rx::empty_error);
    EXPECT_THROW(rx::observable<>::empty<int>().as_blocking().last(), rx::empty_error);
    try {
        // The exception must come out with its own type; a different type would miss the catch and
        // fail the test.
        rx::observable<>::error<int>(std::invalid_argument("no creds")).as_blocking().first();
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "no creds");
    }
}

TEST(Blocking, FirstWaitsForAnotherThreadAndEndsTheRun) {
    rx::testing::test_source<int> src;
    // Waits until first() has subscribed, so that 7 is sent while a run is listening.
    std::thread feeder([&] {
        while (src.active() == 0) std::this_thread::yield();
        src.on_next(7);
    });
    EXPECT_EQ(src.get_observable().as_blocking().first(), 7);
    feeder.join();
    EXPECT_EQ(src.active(), 0u);
    std::vector<int> seen;
    // The source runs on another thread, and the blocking subscribe holds this one until the run
    // is over, so seen needs no lock.
    rx::observable<>::range(1, 3).subscribe_on(rx::serialize_new_thread()).as_blocking().subscribe([&](int v) {
        seen.push_back(v);
    });
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

}  // namespace
