// Combining operators: zip, combine_latest, merge, concat.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "rx/rx.h"
#include "rx/testing.h"

namespace {

// Feeds several inputs into one combined stream and checks the values, the moment it completes and
// whether the other inputs are released. The hand-driven test_source lets a test choose the exact
// interleaving, and its active() tells how many subscriptions are still held. zip ends once a
// completed input has no queued value left, combine_latest and merge go on until their inputs have
// all completed, and concat takes the inputs in turn. The threaded zip test leaves the order to
// the scheduler and therefore runs 20 rounds.
TEST(Zip, CombinesTheNthValuesOfEveryInput) {
    rx::testing::test_source<int> a;
    rx::testing::test_source<std::string> b;
    rx::testing::recorder<std::string> rec;
    rec.subscribe_to(
        a.get_observable().zip([](int n, std::string s) { return s + std::to_string(n); }, b.get_observable()));
    a.on_next(1);
    a.on_next(2);
    EXPECT_TRUE(rec.values().empty());
    b.on_next("x");
    b.on_next("y");
    b.on_next("z");
    EXPECT_EQ(rec.values(), (std::vector<std::string>{"x1", "y2"}));
    EXPECT_FALSE(rec.completed());
    a.on_completed();  // a's queue is empty: nothing more can be combined
    EXPECT_TRUE(rec.completed());
    EXPECT_EQ(b.active(), 0u);
}

TEST(Zip, InputCompletingWithQueuedValuesLetsThemCombineFirst) {
    rx::testing::test_source<int> a, b;
    rx::testing::recorder<int> rec;
    rec.subscribe_to(a.get_observable().zip([](int x, int y) { return x + y; }, b.get_observable()));
    a.on_next(1);
    a.on_next(2);
    // The queued 1 and 2 outlive the completion: they combine to 1 + 10 = 11 and 2 + 20 = 22. The
    // pair that empties the queue also ends the stream, although b has not completed.
    a.on_completed();
    EXPECT_FALSE(rec.completed());
    b.on_next(10);
    EXPECT_FALSE(rec.completed());
    b.on_next(20);
    EXPECT_EQ(rec.values(), (std::vector<int>{11, 22}));
    EXPECT_TRUE(rec.completed());
}

TEST(Zip, FirstErrorEndsItAndUnsubscribesTheOthers) {
    rx::testing::test_source<int> a, b, c;
    rx::testing::recorder<int> rec;
    rec.subscribe_to(
        a.get_observable().zip([](int x, int y, int z) { return x + y + z; }, b.get_observable(), c.get_observable()));
    a.on_next(1);
    b.on_error(std::make_exception_ptr(std::runtime_error("b failed")));
    EXPECT_EQ(rec.error_text(), "b failed");
    // Covers c as well, which never sent anything but has to be released too.
    EXPECT_EQ(a.active() + b.active() + c.active(), 0u);
}

TEST(Zip, SixSynchronousInputsAndTupleForm) {
    auto j = [](int v) { return rx::observable<>::just(v); };
    rx::testing::recorder<int> rec;
    // just() delivers during the subscription, so early inputs have completed before the last one
    // is subscribed and their values must wait in the queue. The sum is 1 + 2 + 3 + 4 + 5 + 6 =
    // 21.
    rec.subscribe_to(j(1).zip([](int a, int b, int c, int d, int e, int f) { return a + b + c + d + e + f; }, j(2),
                              j(3), j(4), j(5), j(6)));
    EXPECT_EQ(rec.values(), std::vector<int>{21});
    EXPECT_TRUE(rec.completed());
    auto t = j(1).zip(rx::observable<>::just(std::string("a"))).as_blocking().first();
    EXPECT_EQ(t, std::make_tuple(1, std::string("a")));
}

TEST(Zip, InputsOnDifferentThreadsCombineSafelyOnTheLastDeliveringThread) {
    for (int round = 0; round < 20; ++round) {
        auto on_thread = [](int v) { return rx::observable<>::just(v).subscribe_on(rx::serialize_new_thread()); };
        rx::testing::recorder<int> rec;
        std::thread::id combined_on;
        rec.subscribe_to(on_thread(1).zip(
            [&](int a, int b, int c) {
                combined_on = std::this_thread::get_id();
                return a + b + c;
            },
            on_thread(2), on_thread(3)));
        ASSERT_TRUE(rec.wait_terminated());
        EXPECT_EQ(rec.values(), std::vector<int>{6});
        EXPECT_TRUE(rec.completed());
        // The function runs on a thread that delivered a value and is not brought back to the
        // subscribing thread.
        EXPECT_NE(combined_on, std::this_thread::get_id());
        EXPECT_FALSE(rec.overlapped());
    }
}

TEST(CombineLatest, EmitsLatestOfEachOnceAllHaveAValue) {
    rx::testing::test_source<int> a, b;
    rx::testing::recorder<int> rec;
    rec.subscribe_to(a.get_observable().combine_latest([](int x, int y) { return x * 10 + y; }, b.get_observable()));
    a.on_next(1);
    a.on_next(2);
    // The first value of b meets the latest of a, 2 * 10 + 5 = 25; the earlier 1 was replaced and
    // is never seen. After that each new value emits again: 35 for a = 3, then 36 for b = 6.
    b.on_next(5);
    a.on_next(3);
    b.on_next(6);
    a.on_completed();
    EXPECT_FALSE(rec.completed());
    b.on_completed();
    EXPECT_EQ(rec.values(), (std::vector<int>{25, 35, 36}));
    EXPECT_TRUE(rec.completed());
}

TEST(Merge, InterleavesAndCompletesWhenAllHave) {
    rx::testing::test_source<int> a, b;
    rx::testing::recorder<int> rec;
    rec.subscribe_to(a.get_observable().merge(b.get_observable()));
    a.on_next(1);
    b.on_next(2);
    a.on_next(3);
    a.on_completed();
    EXPECT_FALSE(rec.completed());
    b.on_completed();
    EXPECT_EQ(rec.values(), (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(rec.completed());
}

TEST(Concat, SubscribesTheNextOnlyAfterThePreviousCompleted) {
    rx::testing::test_source<int> a, b;
    rx::testing::recorder<int> rec;
    rec.subscribe_to(a.get_observable().concat(b.get_observable(), rx::observable<>::just(9)));
    // Subscribing b early would let its values mix with those of a, which is what merge does.
    EXPECT_EQ(b.subscriptions(), 0u);
    a.on_next(1);
    a.on_completed();
    EXPECT_EQ(b.subscriptions(), 1u);
    b.on_next(2);
    b.on_completed();
    EXPECT_EQ(rec.values(), (std::vector<int>{1, 2, 9}));
    EXPECT_TRUE(rec.completed());
}

}  // namespace
