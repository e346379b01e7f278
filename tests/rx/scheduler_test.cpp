// Schedulers: the run loop's queue and wake-ups, and the virtual-time test scheduler.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "rx/rx.h"

using namespace std::chrono_literals;

namespace {

TEST(RunLoop, RunsItemsByDueTimeAndEqualTimesInSchedulingOrder) {
    rx::schedulers::run_loop rl;
    auto w = rl.get_scheduler().create_worker();
    std::vector<int> order;
    // A millisecond in the past, so all three items are already due and the dispatch loop below
    // need not wait for any.
    const auto t = rl.now() - 1ms;
    // Scheduled first but due 2 ns after the others, so it runs last. The two items at t are
    // equal, and their scheduling order decides: 1, then 2.
    w.schedule(t + 2ns, [&] { order.push_back(3); });
    w.schedule(t, [&] { order.push_back(1); });
    w.schedule(t, [&] { order.push_back(2); });
    while (!rl.empty()) rl.dispatch();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(RunLoop, DispatchLeavesItemsThatAreNotDueAndDropsEndedOnes) {
    rx::schedulers::run_loop rl;
    auto live = rl.get_scheduler().create_worker();
    auto ended = rl.get_scheduler().create_worker();
    int ran = 0;
    // Due at once, so it is ahead of the hour-long item in the queue when its worker ends.
    ended.schedule([&] { ++ran; });
    live.schedule(rl.now() + 1h, [&] { ++ran; });
    ended.unsubscribe();
    rl.dispatch();  // drops the ended item
    rl.dispatch();  // the next one is not due
    EXPECT_EQ(ran, 0);
    EXPECT_FALSE(rl.empty());
    // The item left is the live one. The limit is 59 minutes, not 60, because the clock has moved
    // on since it was scheduled.
    EXPECT_GT(rl.peek().when, rl.now() + 59min);
}

TEST(RunLoop, WakeUpIsRequestedOnlyWhenANewItemBecomesTheEarliest) {
    rx::schedulers::run_loop rl;
    std::vector<rx::schedulers::time_point> wakeups;
    // Records each requested time. Nothing is dispatched in this test, so the requests come from
    // the schedule calls themselves.
    rl.set_notify_earlier_wakeup([&](rx::schedulers::time_point when) { wakeups.push_back(when); });
    auto w = rl.get_scheduler().create_worker();
    const auto now = rl.now();
    w.schedule(now + 10s, [] {});
    w.schedule(now + 20s, [] {});  // later than the earliest: no wake-up
    std::thread([&] { w.schedule(now + 5s, [] {}); }).join();
    // The first item is the earliest of an empty queue (10 s), the second changes nothing (20 s),
    // and the third takes the lead (5 s), from another thread too.
    EXPECT_EQ(wakeups, (std::vector<rx::schedulers::time_point>{now + 10s, now + 5s}));
}

TEST(RunLoop, BecomesTheCurrentThreadQueueSoDefaultTimersDoNotBlock) {
    rx::schedulers::run_loop rl;
    int ticks = 0;
    const auto start = std::chrono::steady_clock::now();
    // No scheduler is named, so the timer uses the current thread's queue, which the loop has
    // taken over. The item stays in rl instead of holding up the subscribe for an hour.
    rx::observable<>::timer(1h).subscribe([&](long) { ++ticks; });
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(ticks, 0);
    EXPECT_FALSE(rl.empty());
}

TEST(RunLoop, LoopsEndingInAnyOrderLeaveTheThreadWithoutAQueue) {
    // Held by pointers so the test can end the outer loop first; plain locals would be destroyed
    // in reverse order of creation.
    auto outer = std::make_unique<rx::schedulers::run_loop>();
    auto inner = std::make_unique<rx::schedulers::run_loop>();
    outer.reset();  // not the innermost
    rx::observable<>::timer(1h).subscribe([](long) {});
    EXPECT_FALSE(inner->empty()) << "the remaining loop owns the thread";
    inner.reset();
    int ticks = 0;
    rx::observable<>::timer(1ms).subscribe([&](long) { ++ticks; });  // no loop: waits inline
    // Checked with no dispatch in between: the subscribe itself waited the millisecond and
    // delivered the tick.
    EXPECT_EQ(ticks, 1);
}

TEST(RunLoop, ExceptionFromAnActionIsReportedAndTheLoopGoesOn) {
    rx::schedulers::run_loop rl;
    std::vector<std::string> reported;
    // The handler refers to a local vector, so the previous one is kept and put back before the
    // test ends.
    auto previous = rx::set_unhandled_error_handler([&](rx::error_ptr e) { reported.push_back(rx::what(e)); });
    auto w = rl.get_scheduler().create_worker();
    int ran = 0;
    // An int has no what(), so the report carries the fixed text checked below. The second item
    // shows that the throw did not stop the queue.
    w.schedule([] { throw 42; });
    w.schedule([&] { ++ran; });
    while (!rl.empty()) rl.dispatch();
    rx::set_unhandled_error_handler(previous);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(reported, std::vector<std::string>{"<not derived from std::exception>"});
}

TEST(RunLoop, LateSchedulesAfterItIsGoneAreDropped) {
    std::optional<rx::schedulers::worker> w;
    {
        rx::schedulers::run_loop rl;
        w = rl.get_scheduler().create_worker();
    }
    int ran = 0;
    // The worker outlives its loop and schedules from another thread. The join makes the later
    // read of the plain counter ordered.
    std::thread([&] { w->schedule([&] { ++ran; }); }).join();
    EXPECT_EQ(ran, 0);
}

TEST(CancelledItems, AreReleasedAtOnceWhateverTheirDueTime) {
    // A cancelled hour-long refresh timer must not keep what its handler holds
    // (a repository, say) alive for an hour.
    rx::schedulers::run_loop rl;
    struct Case {
        const char* name;
        // Starts a pending item with the given handler and returns the subscription that cancels
        // it.
        std::function<rx::composite_subscription(std::function<void(long)>)> start;
    };
    const std::vector<Case> cases{
        {"run loop", [&](auto h) { return rx::observable<>::timer(1h, rx::observe_on_run_loop(rl)).subscribe(h); }},
        {"current thread of a run loop", [&](auto h) { return rx::observable<>::timer(1h).subscribe(h); }},
        {"event loop", [&](auto h) { return rx::observable<>::timer(1h, rx::observe_on_event_loop()).subscribe(h); }},
        {"delay on a run loop",
         [&](auto h) { return rx::observable<>::just(1L).delay(1h, rx::observe_on_run_loop(rl)).subscribe(h); }},
    };
    for (const auto& c : cases) {
        auto held = std::make_shared<int>(0);
        std::weak_ptr<int> seen = held;
        auto timer = c.start([held](long) {});
        // From here the handler's copy is the only owner, so the weak pointer tells whether the
        // pending item still holds the handler.
        held.reset();
        EXPECT_FALSE(seen.expired()) << c.name << ": the pending item holds the handler";
        timer.unsubscribe();
        EXPECT_TRUE(seen.expired()) << c.name;
    }
    // Cancelling also took the items out of the queue, though nothing was dispatched and none was
    // due.
    EXPECT_TRUE(rl.empty());
}

TEST(TestScheduler, RunsDueActionsInOrderWithTheVirtualClockAtTheirDueTime) {
    rx::schedulers::test ts;
    auto w = ts.create_worker();
    const auto t0 = ts.now();
    std::vector<std::pair<int, rx::schedulers::time_point>> log;
    // Scheduled before the 5 s item but due after it. It adds a further item for 11 s while the
    // clock is being advanced.
    w.schedule(t0 + 10s, [&] {
        log.emplace_back(2, ts.now());
        w.schedule(ts.now() + 1s, [&] { log.emplace_back(3, ts.now()); });
    });
    w.schedule(t0 + 5s, [&] { log.emplace_back(1, ts.now()); });
    w.schedule(t0 + 1h, [&] { log.emplace_back(4, ts.now()); });
    // The end of the advance counts as due: the nested item at 10 s + 1 s = 11 s runs in this same
    // call.
    ts.advance_by(11s);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], std::make_pair(1, t0 + 5s));
    EXPECT_EQ(log[1], std::make_pair(2, t0 + 10s));
    EXPECT_EQ(log[2], std::make_pair(3, t0 + 11s));
    EXPECT_EQ(ts.now(), t0 + 11s);
    // Only the item due at one hour is left; moving the clock exactly to that time runs it.
    EXPECT_EQ(ts.pending(), 1u);
    ts.advance_to(t0 + 1h);
    EXPECT_EQ(log.size(), 4u);
}

}  // namespace
