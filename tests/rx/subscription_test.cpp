// Subscriptions and subscribers: lifetimes, cleanup actions, re-entrancy,
// terminal events, handler exceptions and the default error handler.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "rx/rx.h"
#include "rx/testing.h"

namespace {

// Checks the rules for ending a run: what unsubscribing sets off, when cleanup actions run and
// where errors go. The first tests drive composites directly; later ones push events into a
// subscriber or let an observable do it, then look at recorded events, cleanup counts and
// is_subscribed. The common rule is that a run ends once, and an action or child attached
// afterwards runs or ends immediately.
TEST(Subscription, EmptyHandleCountsAsNotSubscribedAndCompositeStartsLive) {
    rx::subscription empty;
    EXPECT_FALSE(empty.is_subscribed());
    empty.unsubscribe();  // harmless
    rx::composite_subscription cs;
    EXPECT_TRUE(cs.is_subscribed());
}

TEST(Subscription, DroppingOrOverwritingHandlesNeverUnsubscribes) {
    int ended = 0;
    rx::subscription kept;
    {
        rx::composite_subscription cs;
        cs.add([&] { ++ended; });
        // Copies share one state, so kept still reaches the action after cs itself has gone out of
        // scope.
        kept = cs;
        rx::subscription overwritten = cs;
        overwritten = rx::subscription();
    }
    EXPECT_EQ(ended, 0);
    EXPECT_TRUE(kept.is_subscribed());
    kept.unsubscribe();
    EXPECT_EQ(ended, 1);
}

TEST(Subscription, ActionsRunOnceAndAtOnceWhenAddedLate) {
    int runs = 0;
    rx::composite_subscription cs;
    cs.add([&] { ++runs; });
    cs.unsubscribe();
    cs.unsubscribe();
    EXPECT_EQ(runs, 1);
    cs.add([&] { ++runs; });  // already ended: runs right away
    EXPECT_EQ(runs, 2);
    rx::composite_subscription child;
    // The same rule for a child: joining an ended parent ends it at once.
    cs.add(child);
    EXPECT_FALSE(child.is_subscribed());
}

TEST(Subscription, ClearEndsChildrenButStaysUsable) {
    rx::composite_subscription cs, a, b;
    cs.add(a);
    cs.add(b);
    cs.clear();
    EXPECT_FALSE(a.is_subscribed());
    EXPECT_FALSE(b.is_subscribed());
    EXPECT_TRUE(cs.is_subscribed());
    rx::composite_subscription c;
    cs.add(c);
    EXPECT_TRUE(c.is_subscribed());
    // remove just unlinks c and leaves it live, in contrast to clear, which ended a and b.
    cs.remove(c);
    cs.unsubscribe();
    EXPECT_TRUE(c.is_subscribed()) << "a removed child is no longer ended with its parent";
}

TEST(Subscription, ChildrenThatEndLeaveTheirParent) {
    rx::composite_subscription parent;
    // just finishes inside subscribe, so add gets a subscription that has already ended and must
    // not keep it.
    for (int i = 0; i < 1000; ++i) parent.add(rx::observable<>::just(i).subscribe([](int) {}));
    EXPECT_EQ(parent.size(), 0u) << "finished runs must not pile up in a long-lived composite";
    rx::composite_subscription live;
    parent.add(live);
    EXPECT_EQ(parent.size(), 1u);
    live.unsubscribe();
    EXPECT_EQ(parent.size(), 0u);
}

TEST(Subscription, ActionMayClearOrEndTheCompositeThatHoldsIt) {
    rx::composite_subscription lifetime;
    rx::composite_subscription run;
    int finished = 0;
    run.add([&] {
        ++finished;
        lifetime.clear();   // the composite holding `run`, which is ending now
        run.unsubscribe();  // and itself
        lifetime.unsubscribe();
    });
    lifetime.add(run);
    // Ends run, whose action then re-enters both composites. The run has to count as ended before
    // its actions start, and no plain lock may be held while they run; otherwise finished would
    // pass 1 or the test would hang.
    run.unsubscribe();
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(lifetime.is_subscribed());
}

TEST(Subscription, ConcurrentAddAndUnsubscribeRunEveryActionExactlyOnce) {
    for (int round = 0; round < 20; ++round) {
        rx::composite_subscription cs;
        std::atomic<int> runs{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                // An action added before the end is run by unsubscribe, one added after it by add
                // itself, so 4 threads times 100 gives 400 wherever the end falls.
                for (int i = 0; i < 100; ++i) cs.add([&] { ++runs; });
            });
        threads.emplace_back([&] { cs.unsubscribe(); });
        for (auto& t : threads) t.join();
        EXPECT_EQ(runs.load(), 400);
    }
}

TEST(Subscriber, TerminalEventIsDeliveredOnceThenTheRunEnds) {
    rx::testing::recorder<int> rec;
    auto sub = rec.make_subscriber();
    int cleanups = 0;
    sub.add([&] { ++cleanups; });
    sub.on_next(1);
    sub.on_completed();
    sub.on_completed();
    sub.on_error(std::make_exception_ptr(std::runtime_error("late")));
    sub.on_next(2);
    EXPECT_EQ(rec.values(), std::vector<int>{1});
    EXPECT_TRUE(rec.completed());
    EXPECT_FALSE(rec.error());
    EXPECT_FALSE(sub.is_subscribed());
    EXPECT_EQ(cleanups, 1);
    sub.add([&] { ++cleanups; });
    EXPECT_EQ(cleanups, 2) << "added after the end: runs at once";
}

TEST(Subscriber, CleanupRunsAfterTheTerminalHandlerReturns) {
    std::vector<std::string> order;
    rx::composite_subscription cs;
    // cs is the lifetime handed to the subscriber, so this action runs when on_completed ends the
    // run. The handler must still see cs live, which puts the cleanup second in the list.
    cs.add([&] { order.push_back("cleanup"); });
    auto s = rx::make_subscriber<int>(
        cs, [](int) {}, [](rx::error_ptr) {},
        [&] { order.push_back(cs.is_subscribed() ? "completed while live" : "completed after end"); });
    s.on_completed();
    EXPECT_EQ(order, (std::vector<std::string>{"completed while live", "cleanup"}));
}

TEST(Subscriber, ExceptionFromOnNextHandlerBecomesItsOnError) {
    std::string error;
    // The throw at 2 is routed to the error handler of the same subscriber and ends the run
    // instead of escaping from subscribe.
    auto sub = rx::observable<>::iterate(std::vector<int>{1, 2, 3})
                   .subscribe(
                       [](int v) {
                           if (v == 2) throw std::runtime_error("bad value");
                       },
                       [&](rx::error_ptr e) { error = rx::what(e); });
    EXPECT_EQ(error, "bad value");
    EXPECT_FALSE(sub.is_subscribed());
}

TEST(Subscriber, ErrorsWithoutHandlerGoToTheUnhandledHandler) {
    std::vector<std::string> seen;
    auto previous = rx::set_unhandled_error_handler([&](rx::error_ptr e) { seen.push_back(rx::what(e)); });
    rx::observable<>::error<int>(std::runtime_error("nobody listens")).subscribe([](int) {});
    rx::observable<>::error<int>(std::runtime_error("not even here")).subscribe();
    // The lambda refers to the local seen, so the previous handler must be back before this test
    // returns.
    rx::set_unhandled_error_handler(previous);
    EXPECT_EQ(seen, (std::vector<std::string>{"nobody listens", "not even here"}));
}

TEST(Errors, WhatGivesTextForEveryKindOfError) {
    EXPECT_EQ(rx::what(std::make_exception_ptr(std::runtime_error("boom"))), "boom");
    // 42 is an int and has no what() to ask, so a fixed text stands in.
    EXPECT_EQ(rx::what(std::make_exception_ptr(42)), "<not derived from std::exception>");
    EXPECT_EQ(rx::what(nullptr), "");
}

}  // namespace
