// Threads: subscribe_on, observe_on, delay, the schedulers behind them, and the
// rules that keep unsubscribing from ever waiting for a worker.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "rx/rx.h"
#include "rx/testing.h"
#include "testsupport/SpinUntil.h"

using namespace std::chrono_literals;

namespace {

// A gate a test opens to let a blocked source go on.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void release() {
        std::lock_guard<std::mutex> lock(m);
        open = true;
        cv.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return open; });
    }
};

TEST(SubscribeOn, EachRunThroughSerializeNewThreadGetsAThreadOfItsOwn) {
    // Four runs that all block until each has started: a shared or bounded
    // worker would never let them all start.
    std::atomic<int> started{0};
    std::mutex m;
    std::set<std::thread::id> threads;
    auto blocking = rx::observable<>::create<int>([&](rx::subscriber<int> s) {
        {
            std::lock_guard<std::mutex> lock(m);
            threads.insert(std::this_thread::get_id());
        }
        ++started;
        while (started.load() < 4) std::this_thread::yield();
        s.on_next(1);
        s.on_completed();
    });
    std::vector<rx::testing::recorder<int>> recs(4);
    for (auto& r : recs) r.subscribe_to(blocking.subscribe_on(rx::serialize_new_thread()));
    for (auto& r : recs) ASSERT_TRUE(r.wait_terminated());
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(threads.size(), 4u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(SubscribeOn, UnsubscribeNeverWaitsForABlockedSourceAndItsCleanupRunsOnTheWorker) {
    Gate gate;
    std::promise<std::thread::id> cleanup_thread;
    std::promise<std::thread::id> source_thread;
    rx::testing::recorder<int> rec;
    auto sub = rec.subscribe_to(rx::observable<>::create<int>([&](rx::subscriber<int> s) {
                                    s.add([&] { cleanup_thread.set_value(std::this_thread::get_id()); });
                                    source_thread.set_value(std::this_thread::get_id());
                                    gate.wait();   // a transfer that runs to its end
                                    s.on_next(1);  // its result is dropped
                                }).subscribe_on(rx::serialize_new_thread()));
    const auto worker = source_thread.get_future().get();
    sub.unsubscribe();  // returns at once although the source is blocked
    EXPECT_FALSE(sub.is_subscribed());
    auto cleanup = cleanup_thread.get_future();
    EXPECT_EQ(cleanup.wait_for(0s), std::future_status::timeout) << "disposal is not run by the unsubscribing thread";
    gate.release();
    // The worker was held in the source until now: disposal on it waited behind the source.
    EXPECT_EQ(cleanup.get(), worker) << "disposal waits behind the running source, on its worker";
    EXPECT_TRUE(rec.values().empty());
}

TEST(SubscribeOn, ASourceBlockedOnItsWorkerSeesTheEndAtOnceAndItsCleanupRunsThereAfterIt) {
    // A source that looks at each poll step whether its run is still wanted (as a
    // transfer does) stops within a step of the end, though the disposal of its
    // run waits behind it on its worker: also when it is shared, on its own
    // worker or on the worker of the subscriber that started it.
    struct Probe {
        std::atomic<bool> started{false}, returned{false}, cleaned{false}, abandon{false};
        std::atomic<bool> cleaned_after_return{false};
        std::thread::id worker, cleanup_thread;
    };
    using shape = std::function<rx::observable<int>(rx::observable<int>)>;
    const std::vector<std::pair<const char*, shape>> shapes = {
        {"subscribed on a worker", [](auto o) { return o.subscribe_on(rx::serialize_new_thread()); }},
        {"shared, subscribed on a worker",
         [](auto o) { return o.subscribe_on(rx::serialize_new_thread()).publish().ref_count(); }},
        {"shared, run on its subscriber's worker",
         [](auto o) { return o.publish().ref_count().subscribe_on(rx::serialize_new_thread()); }},
    };
    for (const auto& [name, make] : shapes) {
        SCOPED_TRACE(name);
        auto p = std::make_shared<Probe>();
        auto source = rx::observable<>::create<int>([p](rx::subscriber<int> s) {
            s.add([p] {
                p->cleaned_after_return = p->returned.load();
                p->cleanup_thread = std::this_thread::get_id();
                p->cleaned = true;
            });
            p->worker = std::this_thread::get_id();
            p->started = true;
            while (s.is_subscribed() && !p->abandon.load()) std::this_thread::yield();  // one poll step
            p->returned = true;
        });
        auto sub = make(source).subscribe([](int) {});
        ASSERT_TRUE(tkxtest::spinUntil([&] { return p->started.load(); }));
        sub.unsubscribe();
        const bool stopped = tkxtest::spinUntil([&] { return p->returned.load(); }, 2s);
        p->abandon = true;  // a source that missed the end goes now, so the test ends either way
        EXPECT_TRUE(stopped) << "the source never saw its run end";
        ASSERT_TRUE(tkxtest::spinUntil([&] { return p->cleaned.load(); }));
        EXPECT_TRUE(p->cleaned_after_return.load()) << "cleanup waits for the source to return";
        EXPECT_EQ(p->cleanup_thread, p->worker) << "and runs on its worker";
    }
    EXPECT_TRUE(rx::schedulers::wait_for_new_threads_to_end(20s));
}

TEST(SubscribeOn, ASourceEndingItsOwnGroupFromInsideADeliveryDoesNotDeadlock) {
    // Each source delivers while holding a shared lock, and its subscriber ends
    // the whole group, its own run included, from inside that delivery. (State
    // is shared, not on the stack: workers that started may still be running.)
    struct Shared {
        std::mutex source_lock;
        rx::composite_subscription group;
        std::atomic<int> finished{0};
    };
    auto sh = std::make_shared<Shared>();
    for (int i = 0; i < 3; ++i) {
        auto one = rx::observable<>::create<int>([sh](rx::subscriber<int> s) {
                       std::lock_guard<std::mutex> lock(sh->source_lock);
                       s.on_next(1);
                       ++sh->finished;
                   }).subscribe_on(rx::serialize_new_thread());
        sh->group.add(one.subscribe([sh](int) { sh->group.unsubscribe(); }));
    }
    EXPECT_TRUE(tkxtest::spinUntil([&] { return sh->finished.load() >= 1; }));
    EXPECT_FALSE(sh->group.is_subscribed());
}

TEST(SubscribeOn, RunLoopCoordinationQueuesTheSubscription) {
    rx::schedulers::run_loop rl;
    int runs = 0;
    auto sub = rx::observable<>::defer([&] {
                   ++runs;
                   return rx::observable<>::just(1);
               })
                   .subscribe_on(rx::observe_on_run_loop(rl))
                   .subscribe([](int) {});
    EXPECT_EQ(runs, 0);
    while (!rl.empty()) rl.dispatch();
    EXPECT_EQ(runs, 1);
}

TEST(SubscribeOn, SourceCleanupRunsEvenWhenTheLoopGoesBeforeItsQueuedDisposal) {
    for (const bool unsubscribe_first : {true, false}) {
        SCOPED_TRACE(unsubscribe_first ? "disposal queued, then the loop goes" : "the loop goes, then the run ends");
        auto rl = std::make_unique<rx::schedulers::run_loop>();
        int cleanups = 0;
        auto sub = rx::observable<>::create<int>([&](rx::subscriber<int> s) { s.add([&] { ++cleanups; }); })
                       .subscribe_on(rx::observe_on_run_loop(*rl))
                       .subscribe([](int) {});
        while (!rl->empty()) rl->dispatch();  // the source is subscribed on the loop
        if (unsubscribe_first) {
            sub.unsubscribe();
            EXPECT_EQ(cleanups, 0) << "disposal runs on the loop";
            rl.reset();
        } else {
            rl.reset();
            sub.unsubscribe();
        }
        EXPECT_EQ(cleanups, 1);
    }
}

TEST(ObserveOn, DeliversInOrderOnTheWorkerNeverInline) {
    rx::testing::recorder<int> rec;
    rec.subscribe_to(rx::observable<>::range(1, 1000).observe_on(rx::observe_on_new_thread()));
    ASSERT_TRUE(rec.wait_terminated());
    auto got = rec.values();
    ASSERT_EQ(got.size(), 1000u);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(got[i], i + 1);
    std::set<std::thread::id> threads;
    for (auto t : rec.threads()) threads.insert(t);
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(ObserveOn, RunLoopDeliveryIsQueuedEvenFromTheLoopsOwnThread) {
    rx::schedulers::run_loop rl;
    std::mutex not_recursive;
    std::vector<int> got;
    {
        std::lock_guard<std::mutex> lock(not_recursive);  // an inline delivery would deadlock below
        rx::observable<>::just(1).observe_on(rx::observe_on_run_loop(rl)).subscribe([&](int v) {
            std::lock_guard<std::mutex> again(not_recursive);
            got.push_back(v);
        });
        EXPECT_TRUE(got.empty());
    }
    while (!rl.empty()) rl.dispatch();
    EXPECT_EQ(got, std::vector<int>{1});
}

TEST(ObserveOn, QueuedItemsOfAnEndedRunAreDropped) {
    rx::schedulers::test ts;
    rx::testing::test_source<int> src;
    rx::testing::recorder<int> rec;
    auto sub = rec.subscribe_to(src.get_observable().observe_on(ts.get_coordination()));
    src.on_next(1);
    src.on_next(2);
    sub.unsubscribe();
    ts.run_pending();
    EXPECT_TRUE(rec.values().empty());
    EXPECT_EQ(src.active(), 0u);
}

TEST(ObserveOn, AcceptsInputFromSeveralThreadsAtOnce) {
    rx::testing::recorder<int> rec;
    rx::testing::test_source<int> src;
    rec.subscribe_to(src.get_observable().observe_on(rx::observe_on_event_loop()));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&src, t] {
            for (int i = 0; i < 250; ++i) src.on_next(t * 1000 + i);
        });
    for (auto& t : threads) t.join();
    src.on_completed();
    ASSERT_TRUE(rec.wait_terminated());
    EXPECT_EQ(rec.values().size(), 1000u);
    EXPECT_FALSE(rec.overlapped());
}

TEST(ObserveOn, IdentityCoordinationDeliversInPlace) {
    rx::testing::recorder<int> rec;
    rec.subscribe_to(rx::observable<>::just(3).observe_on(rx::identity_current_thread()));
    EXPECT_EQ(rec.values(), std::vector<int>{3});
}

TEST(Delay, ShiftsEveryNotificationOnVirtualTime) {
    rx::schedulers::test ts;
    rx::testing::recorder<int> rec(&ts);
    const auto start = ts.now();
    rec.subscribe_to(rx::observable<>::iterate(std::vector<int>{1, 2}).delay(6min, ts.get_coordination()));
    ts.advance_by(5min);
    EXPECT_TRUE(rec.values().empty());
    ts.advance_by(1min);
    EXPECT_EQ(rec.values(), (std::vector<int>{1, 2}));
    EXPECT_EQ(rec.times().at(0), start + 6min);
    EXPECT_TRUE(rec.completed());
}

TEST(CurrentThread, DefaultTimerOnAWorkerQueuesThereAndSurvivesTheWorkersDisposal) {
    // The failure arrives on a fetch worker that is disposed right after; the
    // retry tick scheduled on that thread must still fire.
    rx::testing::recorder<long> rec;
    std::promise<std::thread::id> worker;
    bool waited_inside = true;
    auto fetch = rx::observable<>::create<int>([&](rx::subscriber<int> s) {
                     rx::observable<>::timer(30ms).subscribe(rec.make_subscriber());
                     waited_inside = rec.terminated();
                     worker.set_value(std::this_thread::get_id());
                     s.on_completed();  // ends the fetch run: its worker is disposed
                 }).subscribe_on(rx::serialize_new_thread());
    fetch.subscribe([](int) {});
    const auto worker_id = worker.get_future().get();
    EXPECT_FALSE(waited_inside) << "the tick is queued on the worker, not waited for inside its action";
    ASSERT_TRUE(rec.wait_terminated());
    EXPECT_EQ(rec.values(), std::vector<long>{0});
    EXPECT_EQ(rec.threads().at(0), worker_id);
}

TEST(Blocking, FirstOfADefaultTimerReturnsOnEveryKindOfThread) {
    // The tick must never be queued behind the wait on the very thread that waits.
    struct Case {
        const char* name;
        std::function<long()> body;
    };
    const std::vector<Case> cases{
        {"new-thread worker",
         [] {
             return rx::observable<>::defer(
                        [] { return rx::observable<>::just(rx::observable<>::timer(10ms).as_blocking().first()); })
                 .subscribe_on(rx::serialize_new_thread())
                 .as_blocking()
                 .first();
         }},
        {"thread with a run loop",
         [] {
             rx::schedulers::run_loop rl;
             return rx::observable<>::timer(10ms).as_blocking().first();
         }},
        {"inside a current-thread action",
         [] {
             long got = -1;
             rx::observable<>::timer(1ms).subscribe(
                 [&](long) { got = rx::observable<>::timer(10ms).as_blocking().first(); });
             return got;
         }},
    };
    for (const auto& c : cases) {
        // On a thread of its own, so that a wait that never returns fails the case
        // instead of hanging the test.
        auto result = std::make_shared<std::promise<long>>();
        auto got = result->get_future();
        std::thread([body = c.body, result] { result->set_value(body()); }).detach();
        ASSERT_EQ(got.wait_for(20s), std::future_status::ready) << c.name;
        EXPECT_EQ(got.get(), 0) << c.name;
    }
}

TEST(CurrentThread, TrampolineRunsNestedWorkAfterTheCurrentAction) {
    auto w = rx::schedulers::make_current_thread().create_worker();
    std::vector<int> order;
    w.schedule([&] {
        w.schedule([&] { order.push_back(2); });
        order.push_back(1);
    });
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(NewThread, WorkerDropsPendingWorkWhenUnsubscribed) {
    auto w = rx::schedulers::make_new_thread().create_worker();
    std::promise<void> first;
    std::atomic<int> late{0};
    w.schedule([&] { first.set_value(); });
    first.get_future().get();
    w.schedule(w.now() + 1h, [&] { ++late; });
    w.unsubscribe();
    w.schedule([&] { ++late; });
    // The worker's thread ends with it: once it has ended nothing more can run.
    ASSERT_TRUE(rx::schedulers::wait_for_new_threads_to_end(10s));
    EXPECT_EQ(late.load(), 0);
}

TEST(NewThread, EndedWorkersThreadsCanBeAwaitedAndWhatTheyDidIsVisible) {
    int written = 0;  // plain on purpose: ThreadSanitizer checks the hand-over
    {
        auto w = rx::schedulers::make_new_thread().create_worker();
        w.schedule([w, &written] {
            written = 7;
            w.unsubscribe();
        });
    }
    ASSERT_TRUE(rx::schedulers::wait_for_new_threads_to_end(20s));
    EXPECT_EQ(written, 7);

    Gate gate;
    auto w = rx::schedulers::make_new_thread().create_worker();
    std::promise<void> started;
    w.schedule([&] {
        started.set_value();
        gate.wait();
    });
    started.get_future().get();
    w.unsubscribe();
    EXPECT_FALSE(rx::schedulers::wait_for_new_threads_to_end(20ms)) << "a thread still in an action is waited for";
    gate.release();
    EXPECT_TRUE(rx::schedulers::wait_for_new_threads_to_end(20s));
}

}  // namespace
