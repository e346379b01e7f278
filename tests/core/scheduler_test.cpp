// The scheduler's debounce on a real Qt event loop. Only counts and order are checked; the
// test waits with generous deadlines and never relies on a sleep being precise.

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

// Counts the scheduler's calls. The count goes up before onCall runs, so the hook can tell which
// call it is in. The counter has no lock, so run must be called on the thread that reads it.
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
    // Waits more than twice the delay, so that an extra call left over from the other nine posts
    // would show.
    tkxtest::spinFor(250ms);
    EXPECT_EQ(owner.calls, 1);
    EXPECT_FALSE(scheduler.isPending());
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
    // Both threads are joined first, so all ten posts have been made when the wait begins.
    a.join();
    b.join();
    ASSERT_TRUE(tkxtest::spinUntil([&] { return owner.calls == 1; }));
    tkxtest::spinFor(150ms);
    EXPECT_EQ(owner.calls, 1);
}

TEST(SchedulerTest, AnEventPostedByTheCallGivesASecondCall) {
    Owner owner;
    Scheduler<Owner> scheduler(&owner, &Owner::run, 20);
    owner.onCall = [&] {
        // Posting only from the first call ends the chain at two; without the condition each call
        // would cause another.
        if (owner.calls == 1) scheduler.post();
    };
    scheduler.post();
    ASSERT_TRUE(tkxtest::spinUntil([&] { return owner.calls == 2; }));
    tkxtest::spinFor(100ms);
    EXPECT_EQ(owner.calls, 2);
}

TEST(SchedulerTest, ZeroDelayRunsOnceAtTheNextPassAndDisabledIgnoresEvents) {
    Owner owner;
    Scheduler<Owner> scheduler(&owner, &Owner::run, 0);
    scheduler.post();
    scheduler.post();
    // No event loop pass has happened since the posts, so even a zero delay must not have called
    // yet.
    EXPECT_EQ(owner.calls, 0) << "never inline";
    ASSERT_TRUE(tkxtest::spinUntil([&] { return owner.calls == 1; }));
    tkxtest::spinFor(50ms);
    EXPECT_EQ(owner.calls, 1);

    scheduler.setEnabled(false);
    scheduler.post();
    tkxtest::spinFor(50ms);
    EXPECT_EQ(owner.calls, 1);
}

}  // namespace
