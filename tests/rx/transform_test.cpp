// Transforming operators: map, filter, take, skip, tap, distinct_until_changed,
// start_with, finally, flat_map, concat_map.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "rx/rx.h"
#include "rx/testing.h"

namespace {

// Runs operator chains and checks what came out, in which order and what stayed subscribed
// upstream. Tests of plain results start from this helper, which emits a vector's values and then
// completes, so they can check as soon as the subscribing call returns. Tests of cancellation or
// timing push events by hand through a test_source, whose active() tells how many subscriptions it
// still has. A recorder keeps values, completion and error at the end of a chain; where order
// against callbacks matters, a shared string log takes its place.
rx::observable<int> values(std::vector<int> v) { return rx::observable<>::iterate(std::move(v)); }

TEST(Transform, SimpleOperatorsTable) {
    struct Case {
        const char* name;
        rx::observable<int> o;
        std::vector<int> expected;
    };
    // The loop below expects completion from every row, so take(0) must complete although it
    // passes no value. distinct_until_changed compares only with the value just before: 1 1 2 2 1
    // 3 3 gives 1 2 1 3, and the later 1 stays.
    std::vector<Case> cases{
        {"map", values({1, 2, 3}).map([](int v) { return v * 10; }), {10, 20, 30}},
        {"filter", values({1, 2, 3, 4}).filter([](int v) { return v % 2 == 0; }), {2, 4}},
        {"take", values({1, 2, 3}).take(2), {1, 2}},
        {"take more than there is", values({1}).take(5), {1}},
        {"take(0)", values({1, 2}).take(0), {}},
        {"skip", values({1, 2, 3}).skip(2), {3}},
        {"distinct_until_changed", values({1, 1, 2, 2, 1, 3, 3}).distinct_until_changed(), {1, 2, 1, 3}},
        {"start_with", values({2, 3}).start_with(1), {1, 2, 3}},
        {"concat_map",
         values({1, 2}).concat_map([](int v) {
             return values({v, v});
         }),
         {1, 1, 2, 2}},
        {"flat_map of synchronous streams",
         values({1, 2}).flat_map([](int v) {
             // The order is fixed only because each inner stream ends within its own subscription:
             // 1 yields 1, -1 before the outer 2 is mapped to 2, -2.
             return values({v, -v});
         }),
         {1, -1, 2, -2}},
    };
    for (auto& c : cases) {
        rx::testing::recorder<int> rec;
        rec.subscribe_to(c.o);
        EXPECT_EQ(rec.values(), c.expected) << c.name;
        EXPECT_TRUE(rec.completed()) << c.name;
    }
}

TEST(Transform, ThrowingSelectorsBecomeErrorsAndStopTheSource) {
    struct Case {
        const char* name;
        // A fixed signature lets generic lambdas over different operators share one table, each
        // taking and returning an observable<int>.
        std::function<rx::observable<int>(rx::observable<int>)> apply;
    };
    // Passes 1 and throws at 2, so each case shows a value getting through before the failure.
    auto bad = [](int v) {
        if (v == 2) throw std::runtime_error("x");
    };
    std::vector<Case> cases{
        {"map",
         [&](auto o) {
             return o.map([&](int v) {
                 bad(v);
                 return v;
             });
         }},
        {"filter",
         [&](auto o) {
             return o.filter([&](int v) {
                 bad(v);
                 return true;
             });
         }},
        {"tap", [&](auto o) { return o.tap([&](int v) { bad(v); }); }},
        {"flat_map",
         [&](auto o) {
             return o.flat_map([&](int v) {
                 // Throws in the selector itself, before there is an inner stream that could carry
                 // the error.
                 bad(v);
                 return rx::observable<>::just(v);
             });
         }},
        {"concat_map",
         [&](auto o) {
             return o.concat_map([&](int v) {
                 bad(v);
                 return rx::observable<>::just(v);
             });
         }},
    };
    for (auto& c : cases) {
        // A fresh source for each case keeps active() free of subscriptions from the case before.
        rx::testing::test_source<int> src;
        rx::testing::recorder<int> rec;
        rec.subscribe_to(c.apply(src.get_observable()));
        src.on_next(1);
        src.on_next(2);
        // Sent after the failure at 2; the recorder must still hold just {1}.
        src.on_next(3);
        EXPECT_EQ(rec.values(), std::vector<int>{1}) << c.name;
        EXPECT_EQ(rec.error_text(), "x") << c.name;
        EXPECT_EQ(src.active(), 0u) << c.name << ": the source is unsubscribed";
    }
}

TEST(First, TakesOneValueOrFailsOnAnEmptyStream) {
    rx::testing::recorder<int> one, none;
    one.subscribe_to(values({5, 6}).first());
    none.subscribe_to(rx::observable<>::empty<int>().first());
    EXPECT_EQ(one.values(), std::vector<int>{5});
    EXPECT_TRUE(one.completed());
    // Stops here if no error came, since rethrowing a null exception_ptr is undefined behaviour.
    ASSERT_TRUE(none.error());
    EXPECT_THROW(std::rethrow_exception(none.error()), rx::empty_error);
}

TEST(Take, CompletesAndUnsubscribesUpstreamAfterTheLastValue) {
    rx::testing::test_source<int> src;
    rx::testing::recorder<int> rec;
    rec.subscribe_to(src.get_observable().take(1));
    // Shows that the subscription existed, so that the 0 below means it was dropped.
    EXPECT_EQ(src.active(), 1u);
    // The source itself never completes here, so the completion seen next can come only from take
    // reaching its count.
    src.on_next(7);
    EXPECT_TRUE(rec.completed());
    EXPECT_EQ(src.active(), 0u);
}

TEST(Tap, SideStepsSeeEveryEventBeforeDownstream) {
    // Both chains run synchronously and write to this one log, so its order is the order of the
    // calls across them.
    std::vector<std::string> log;
    rx::observable<>::just(1)
        .tap([&](int) { log.push_back("tap next"); }, [&](rx::error_ptr) { log.push_back("tap error"); },
             [&] { log.push_back("tap completed"); })
        .subscribe([&](int) { log.push_back("next"); }, [&] { log.push_back("completed"); });
    rx::observable<>::error<int>(std::runtime_error("e"))
        .tap([](int) {}, [&](rx::error_ptr) { log.push_back("tap error"); })
        .subscribe([](int) {}, [&](rx::error_ptr) { log.push_back("error"); });
    EXPECT_EQ(log, (std::vector<std::string>{"tap next", "next", "tap completed", "completed", "tap error", "error"}));
}

TEST(Finally, RunsExactlyOnceAfterTheDownstreamHandlerForEveryWayARunEnds) {
    enum class End { completed, error, unsubscribe };
    for (End end : {End::completed, End::error, End::unsubscribe}) {
        rx::testing::test_source<int> src;
        std::vector<std::string> log;
        auto sub = src.get_observable()
                       .finally([&] { log.push_back("finally"); })
                       .subscribe([](int) {}, [&](rx::error_ptr) { log.push_back("error"); },
                                  [&] { log.push_back("completed"); });
        if (end == End::completed) src.on_completed();
        if (end == End::error) src.on_error(std::make_exception_ptr(std::runtime_error("e")));
        if (end == End::unsubscribe) sub.unsubscribe();
        // A second end for every round: after a completion, an error or an earlier unsubscribe it
        // must not run the action again.
        sub.unsubscribe();
        // An unsubscribe calls neither handler, which leaves "finally" alone. For the other two
        // ends the handler's entry goes in front, as in {"completed", "finally"}.
        std::vector<std::string> expected{"finally"};
        if (end == End::completed) expected.insert(expected.begin(), "completed");
        if (end == End::error) expected.insert(expected.begin(), "error");
        EXPECT_EQ(log, expected) << static_cast<int>(end);
        EXPECT_EQ(src.active(), 0u);
    }
}

TEST(Finally, ActionMayClearTheCompositeHoldingItsOwnRun) {
    rx::composite_subscription lifetime;
    int finished = 0;
    rx::testing::test_source<bool> src;
    lifetime.add(src.get_observable()
                     .finally([&] {
                         ++finished;
                         // Clearing re-enters the run that is just ending. If that ran the action
                         // again, finished would go past 1. Clearing drops the members but leaves
                         // the composite itself subscribed, as checked at the end.
                         lifetime.clear();  // includes the run whose finally is running
                     })
                     .subscribe([](bool) {}));
    auto other = src.get_observable().subscribe([](bool) {});
    lifetime.add(other);
    src.on_completed();
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(lifetime.is_subscribed());
    EXPECT_FALSE(other.is_subscribed());
}

// The failed run is released only once the resume selector has returned its replacement, yet
// before that replacement delivers a value. Cleanup in the action therefore can't be counted on
// inside the selector.
TEST(Finally, BeforeAResumeItEndsWithTheFailedRun) {
    std::vector<std::string> log;
    rx::observable<>::error<int>(std::runtime_error("e"))
        .finally([&] { log.push_back("finally"); })
        .on_error_resume_next([&](rx::error_ptr) {
            log.push_back("resume");
            return rx::observable<>::just(1);
        })
        .subscribe([&](int) { log.push_back("next"); });
    EXPECT_EQ(log, (std::vector<std::string>{"resume", "finally", "next"}));
}

TEST(FlatMap, InnerIsSubscribedOnTheThreadThatDeliveredTheOuterValue) {
    rx::testing::test_source<int> outer;
    std::thread::id inner_thread;
    rx::testing::recorder<int> rec;
    rec.subscribe_to(outer.get_observable().flat_map([&](int v) {
        // defer moves the reading of the thread id from the selector call to the moment the inner
        // stream is subscribed. The value is captured by copy because the factory runs after the
        // selector has returned.
        return rx::observable<>::defer([&inner_thread, v] {
            inner_thread = std::this_thread::get_id();
            return rx::observable<>::just(v);
        });
    }));
    std::thread::id worker;
    // Joining at once orders the worker's writes before the reads below, so neither id needs a
    // lock.
    std::thread([&] {
        worker = std::this_thread::get_id();
        outer.on_next(5);
    }).join();
    EXPECT_EQ(inner_thread, worker);
    EXPECT_EQ(rec.values(), std::vector<int>{5});
}

TEST(FlatMap, WithTheCurrentThreadCoordinationStaysSynchronous) {
    rx::testing::recorder<int> rec;
    // There is no wait before the checks: with this coordination both results and the completion
    // must be there when subscribe_to returns.
    rec.subscribe_to(
        values({1, 2}).flat_map([](int v) { return rx::observable<>::just(v * 2); }, rx::identity_current_thread()));
    EXPECT_EQ(rec.values(), (std::vector<int>{2, 4}));
    EXPECT_TRUE(rec.completed());
}

TEST(FlatMap, CompletesAfterOuterAndEveryInnerAndErrorOfAnInnerEndsAll) {
    rx::testing::test_source<int> outer;
    rx::testing::test_source<int> inner;
    rx::testing::recorder<int> rec;
    // Both outer values map to the same inner source, which thus gets two subscriptions, and a
    // single on_next(9) arrives twice.
    rec.subscribe_to(outer.get_observable().flat_map([&](int) { return inner.get_observable(); }));
    outer.on_next(1);
    outer.on_next(2);
    EXPECT_EQ(inner.active(), 2u);
    inner.on_next(9);
    EXPECT_EQ(rec.values(), (std::vector<int>{9, 9}));
    outer.on_completed();
    EXPECT_FALSE(rec.completed()) << "inner streams are still running";
    inner.on_completed();
    EXPECT_TRUE(rec.completed());

    // The second half subscribes again to the same two sources after their completion, so it
    // relies on test_source taking new subscribers then.
    rx::testing::recorder<int> failing;
    failing.subscribe_to(outer.get_observable().flat_map([&](int) { return inner.get_observable(); }));
    outer.on_next(1);
    outer.on_next(2);
    // Fails both inner subscriptions while the outer stream is still open; the outer one must be
    // released too, not just the inner that failed.
    inner.on_error(std::make_exception_ptr(std::runtime_error("inner failed")));
    EXPECT_EQ(failing.error_text(), "inner failed");
    EXPECT_EQ(outer.active(), 0u);
    EXPECT_EQ(inner.active(), 0u);
}

TEST(FlatMap, UnsubscribingCancelsOuterAndInner) {
    rx::testing::test_source<int> outer, inner;
    auto sub = outer.get_observable().flat_map([&](int) { return inner.get_observable(); }).subscribe([](int) {});
    outer.on_next(1);
    sub.unsubscribe();
    EXPECT_EQ(outer.active(), 0u);
    EXPECT_EQ(inner.active(), 0u);
}

TEST(FlatMap, InnersOnDifferentThreadsReachTheSubscriberOneAtATime) {
    rx::testing::recorder<int> rec;
    rec.subscribe_to(values({0, 1, 2, 3}).flat_map([](int t) {
        // The end of the range is included: t = 3 gives 3000 to 3299, 300 values, and four streams
        // make 1200. Only the count is checked, as the streams may interleave in any order.
        return rx::observable<>::range(t * 1000, t * 1000 + 299).subscribe_on(rx::serialize_new_thread());
    }));
    // The inners run on their own threads, so subscribe_to can return before they are done.
    ASSERT_TRUE(rec.wait_terminated());
    EXPECT_TRUE(rec.completed());
    EXPECT_EQ(rec.values().size(), 1200u);
    EXPECT_FALSE(rec.overlapped());
}

TEST(ConcatMap, RunsInnersOneAfterAnotherInOuterOrder) {
    rx::testing::test_source<int> outer;
    std::vector<rx::testing::test_source<int>> inners(3);
    rx::testing::recorder<int> rec;
    rec.subscribe_to(outer.get_observable().concat_map([&](int i) { return inners[i].get_observable(); }));
    outer.on_next(0);
    outer.on_next(1);
    // The outer stream ends while its second value is still queued. That value must not be lost,
    // and completion has to wait for its inner stream.
    outer.on_completed();
    EXPECT_EQ(inners[0].active(), 1u);
    EXPECT_EQ(inners[1].active(), 0u) << "waits for the first inner";
    inners[0].on_next(10);
    inners[0].on_completed();
    // The completion of the first inner is what subscribes the second.
    EXPECT_EQ(inners[1].active(), 1u);
    inners[1].on_next(11);
    inners[1].on_completed();
    EXPECT_EQ(rec.values(), (std::vector<int>{10, 11}));
    EXPECT_TRUE(rec.completed());
}

TEST(ConcatMap, ManySynchronousInnersDoNotGrowTheStack) {
    // Each inner completes during its own subscription. Starting the next one from within that
    // completion would nest 200000 levels deep and exhaust the stack, so concat_map has to loop
    // instead.
    std::vector<int> many(200000, 1);
    long sum = 0;
    values(many).concat_map([](int v) { return rx::observable<>::just(v); }).subscribe([&](int v) { sum += v; });
    EXPECT_EQ(sum, 200000);
}

}  // namespace
