// The scheduler's debounce on a real Qt event loop. Only counts and order are checked; the
// test waits with generous deadlines and never relies on a sleep being precise. That no further
// call comes is shown by the state: every posted event delivered and no timer pending.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>
#include <thread>

#include "CoreTestEnvironment.h"
#include "scheduler/Scheduler.h"
#include "testsupport/SpinUntil.h"

using namespace std::chrono_literals;

namespace {

// Delivers the events still posted to the scheduler; with no timer pending after that, no
// further call can come.
template <class S>
void expectSettled(S& scheduler) {
    QCoreApplication::sendPostedEvents(&scheduler);
    EXPECT_FALSE(scheduler.isPending());
}

struct Owner {
    int calls = 0;
    std::function<void()> onCall;
    void run() {
        ++calls;
        if (onCall) onCall();
    }
};

TEST(SchedulerTest, ABurstGivesOneCallAfterTheDelay) {
    Owner owner;
    Scheduler<Owner> scheduler(&owner, &Owner::run, 100);
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < 10; ++i) scheduler.post();
    ASSERT_TRUE(tkxtest::spinUntil([&] { return owner.calls == 1; }));
    EXPECT_GE(t.elapsed(), 90);  // the timer may fire a little early (coarse timer)
    expectSettled(scheduler);
    EXPECT_EQ(owner.calls, 1);
}

TEST(SchedulerTest, PostsFromOtherThreadsAreMergedToo) {
    Owner owner;
    Scheduler<Owner> scheduler(&owner, &Owner::run, 50);
    std::thread a([&] {
        for (int i = 0; i < 5; ++i) scheduler.post();
    });
    std::thread b([&] {
        for (int i = 0; i < 5; ++i) scheduler.post();
    });
    a.join();
    b.join();
    ASSERT_TRUE(tkxtest::spinUntil([&] { return owner.calls == 1; }));
    expectSettled(scheduler);
    EXPECT_EQ(owner.calls, 1);
}

TEST(SchedulerTest, AnEventPostedByTheCallGivesASecondCall) {
    Owner owner;
    Scheduler<Owner> scheduler(&owner, &Owner::run, 20);
    owner.onCall = [&] {
        if (owner.calls == 1) scheduler.post();
    };
    scheduler.post();
    ASSERT_TRUE(tkxtest::spinUntil([&] { return owner.calls == 2; }));
    expectSettled(scheduler);
    EXPECT_EQ(owner.calls, 2);
}

TEST(SchedulerTest, ZeroDelayRunsOnceAtTheNextPassAndDisabledIgnoresEvents) {
    Owner owner;
    Scheduler<Owner> scheduler(&owner, &Owner::run, 0);
    scheduler.post();
    scheduler.post();
    EXPECT_EQ(owner.calls, 0) << "never inline";
    ASSERT_TRUE(tkxtest::spinUntil([&] { return owner.calls == 1; }));
    expectSettled(scheduler);
    EXPECT_EQ(owner.calls, 1);

    scheduler.setEnabled(false);
    scheduler.post();
    expectSettled(scheduler);
    EXPECT_EQ(owner.calls, 1);
}

}  // namespace
