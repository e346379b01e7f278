// rxqt::run_loop: rx work delivered on the Qt thread from the event loop,
// always queued, woken from other threads, timers that never hold the thread up.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "rx/rxqt.h"
#include "rx/testing.h"
#include "testsupport/SpinUntil.h"

using namespace std::chrono_literals;

namespace {

// The source emits on a thread of its own and observe_on moves each value to the loop. The
// recorder notes the thread of each delivery, so a single value handed over on the source's thread
// fails the last check.
TEST(RxQtRunLoop, WorkerResultsArriveOnTheLoopThreadInOrder) {
    rxqt::run_loop loop;
    rx::testing::recorder<int> rec;
    rec.subscribe_to(
        rx::observable<>::range(1, 50).subscribe_on(rx::serialize_new_thread()).observe_on(loop.observe_on_run_loop()));
    ASSERT_TRUE(tkxtest::spinUntil([&] { return rec.terminated(); }));
    auto got = rec.values();
    ASSERT_EQ(got.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(got[i], i + 1);
    for (auto t : rec.threads()) EXPECT_EQ(t, std::this_thread::get_id());
}

TEST(RxQtRunLoop, DeliveryIsNeverInlineEvenOnTheLoopThread) {
    rxqt::run_loop loop;
    std::mutex held;  // not recursive: an inline delivery would deadlock
    std::vector<int> got;
    {
        // The lock is held across the whole subscribe and released before the wait, so the queued
        // delivery can take it later.
        std::lock_guard<std::mutex> lock(held);
        rx::observable<>::just(1).observe_on(loop.observe_on_run_loop()).subscribe([&](int v) {
            std::lock_guard<std::mutex> again(held);
            got.push_back(v);
        });
        // Still empty after subscribe returned: the value 1 was ready at once, yet it was queued
        // rather than delivered.
        EXPECT_TRUE(got.empty());
    }
    ASSERT_TRUE(tkxtest::spinUntil([&] { return !got.empty(); }));
}

TEST(RxQtRunLoop, QueuedCallsPostedEarlierRunBeforeAnItemScheduledLater) {
    rxqt::run_loop loop;
    std::vector<std::string> order;
    // Posted before the rx item, and Qt handles posted events of equal priority in posting order.
    // An rx item that jumped the queue would turn the expected order round.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { order.push_back("queued call"); }, Qt::QueuedConnection);
    auto w = loop.get_run_loop().get_scheduler().create_worker();
    w.schedule([&] { order.push_back("rx item"); });
    ASSERT_TRUE(tkxtest::spinUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<std::string>{"queued call", "rx item"}));
}

TEST(RxQtRunLoop, ItemsScheduledDuringARoundWaitForTheNextSoQueuedCallsGoFirst) {
    rxqt::run_loop loop;
    auto w = loop.get_run_loop().get_scheduler().create_worker();
    auto* app = QCoreApplication::instance();
    std::vector<std::string> order;
    // The outer item posts a Qt call and then schedules an rx item that is due at once. If the
    // running round also took items added during it, "rx item" would be logged first.
    w.schedule([&] {
        QMetaObject::invokeMethod(
            app, [&] { order.push_back("queued call"); }, Qt::QueuedConnection);
        w.schedule([&] { order.push_back("rx item"); });
    });
    ASSERT_TRUE(tkxtest::spinUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<std::string>{"queued call", "rx item"}));

    // An action that schedules itself again for now must not starve the thread.
    int runs = 0;
    bool called = false;
    // The first run posts the Qt call, and each run schedules another until that call has been
    // handled. The cap of 100000 lets a loop that starves the thread come to an end, so the test
    // fails on the run count instead of hanging.
    std::function<void()> again = [&] {
        if (runs++ == 0)
            QMetaObject::invokeMethod(
                app, [&] { called = true; }, Qt::QueuedConnection);
        if (!called && runs < 100000) w.schedule(again);
    };
    w.schedule(again);
    ASSERT_TRUE(tkxtest::spinUntil([&] { return called; }));
    EXPECT_LT(runs, 100);
}

TEST(RxQtRunLoop, ItemsScheduledFromAWorkerRunOnTheLoopThreadNotBeforeTheirTime) {
    rxqt::run_loop loop;
    auto w = loop.get_run_loop().get_scheduler().create_worker();
    // The plain values below are written before their atomic flag is set, so whoever sees the flag
    // also sees the value, whichever thread ran the item.
    std::atomic<bool> now_ran{false}, later_ran{false};
    std::thread::id now_thread;
    QElapsedTimer clock;
    clock.start();
    qint64 later_at = -1;
    // Joining here blocks the loop thread until both items are queued, so neither can run on it
    // before the waits below.
    std::thread([&] {
        w.schedule([&] {
            now_thread = std::this_thread::get_id();
            now_ran = true;
        });
        w.schedule(w.now() + 500ms, [&] {
            later_at = clock.elapsed();
            later_ran = true;
        });
    }).join();
    ASSERT_TRUE(tkxtest::spinUntil([&] { return now_ran.load(); }));
    EXPECT_EQ(now_thread, std::this_thread::get_id());
    ASSERT_TRUE(tkxtest::spinUntil([&] { return later_ran.load(); }));
    // The clock started before the due time was computed, so an item that keeps its time reads at
    // least 500. The initial -1 fails too.
    EXPECT_GE(later_at, 500);
}

TEST(RxQtRunLoop, AnEarlierItemFromAWorkerShortensAPendingWait) {
    rxqt::run_loop loop;
    auto w = loop.get_run_loop().get_scheduler().create_worker();
    bool late_ran = false, early_ran = false;
    // Due in an hour, so a timer armed for this item alone would not fire within the test.
    w.schedule(w.now() + 1h, [&] { late_ran = true; });
    QCoreApplication::processEvents();  // the timer now waits for the late item
    // The new item is due long before the pending one and comes from another thread, so the loop
    // thread has to be woken to wait 10 ms instead of an hour.
    std::thread([&] { w.schedule(w.now() + 10ms, [&] { early_ran = true; }); }).join();
    ASSERT_TRUE(tkxtest::spinUntil([&] { return early_ran; }));
    EXPECT_FALSE(late_ran);
}

TEST(RxQtRunLoop, DefaultTimerOnTheLoopThreadDoesNotHoldItUp) {
    rxqt::run_loop loop;
    // Subscribing returns long before the timer is due: it does not wait for it here.
    QElapsedTimer clock;
    clock.start();
    rx::testing::recorder<long> distant;
    auto held = distant.subscribe_to(rx::observable<>::timer(1h));
    // The bound is a minute, far above what a slow machine needs to subscribe and far below the
    // hour an inline wait would take.
    EXPECT_LT(clock.elapsed(), 60000);
    EXPECT_FALSE(distant.terminated());
    held.unsubscribe();

    rx::testing::recorder<long> rec;
    auto sub = rec.subscribe_to(rx::observable<>::timer(50ms));
    // No events are processed between subscribing and this check, so it holds even if the 50 ms
    // have already passed.
    EXPECT_FALSE(rec.terminated());
    ASSERT_TRUE(tkxtest::spinUntil([&] { return rec.terminated(); }));
    EXPECT_EQ(rec.threads().at(0), std::this_thread::get_id());

    rx::testing::recorder<long> cancelled;
    auto gone = cancelled.subscribe_to(rx::observable<>::timer(20ms));
    gone.unsubscribe();
    // The loop runs its items by due time: once a like timer started after it has fired, the
    // cancelled one would have fired before.
    rx::testing::recorder<long> after;
    auto later = after.subscribe_to(rx::observable<>::timer(20ms));
    ASSERT_TRUE(tkxtest::spinUntil([&] { return after.terminated(); }));
    EXPECT_FALSE(cancelled.terminated());
}

TEST(RxQtRunLoop, BlockingFirstOfSynchronousSourcesWorksOnTheLoopThread) {
    rxqt::run_loop loop;
    rx::subjects::behavior<int> config(7);
    // The behavior emits its current value 7 during subscribe, so first() has its answer, 7 * 2 =
    // 14, without a turn of the event loop.
    EXPECT_EQ(config.get_observable().map([](int v) { return v * 2; }).as_blocking().first(), 14);
}

TEST(RxQtRunLoop, AnActionMayDeleteTheLoopThatRunsIt) {
    // On the heap because an item deletes it. The worker is a separate handle and outlives the
    // loop.
    auto* loop = new rxqt::run_loop;
    auto w = loop->get_run_loop().get_scheduler().create_worker();
    bool deleted = false, later_ran = false;
    // The loop is deleted while it is still running this action, so nothing may touch its members
    // once the action returns.
    w.schedule([&] {
        delete loop;
        deleted = true;
    });
    w.schedule([&] { later_ran = true; });  // due in the same round: goes with the loop
    ASSERT_TRUE(tkxtest::spinUntil([&] { return deleted; }));
    // One more pass over the events gives a leftover wake-up its chance to run the second item,
    // which would show in later_ran.
    QCoreApplication::processEvents();
    EXPECT_FALSE(later_ran);
}

TEST(RxQtRunLoop, LateSchedulesAfterTheLoopIsGoneAreHarmless) {
    // Declared outside the block so that the worker outlives the loop it came from.
    std::optional<rx::schedulers::worker> w;
    {
        rxqt::run_loop loop;
        w = loop.get_run_loop().get_scheduler().create_worker();
        // Leaves an item pending when the loop is destroyed, so the loop also ends with a
        // non-empty queue.
        w->schedule(w->now() + 1h, [] {});
    }
    bool ran = false;
    // The join comes before the read of ran, so the plain bool is not shared between running
    // threads.
    std::thread([&] { w->schedule([&] { ran = true; }); }).join();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

}  // namespace

int main(int argc, char** argv) {
    // Created before the tests and alive until they end: they use its instance and its event
    // processing.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
