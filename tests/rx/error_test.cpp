// Error operators: on_error_resume_next, retry, timeout.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "rx/rx.h"
#include "rx/testing.h"

using namespace std::chrono_literals;

namespace {

// Checks what can follow a failure: another stream takes over, the source is subscribed again,
// silence is turned into an error, or an exception no handler took is reported. Errors carry short
// texts by which a test tells which of them arrived. Timed tests run on a virtual clock that moves
// only through advance_by, so hours pass at once and the limits can be checked exactly. Sources
// that fail inside the subscription test the operators without threads, while test_source fails on
// request and from a chosen thread.
rx::error_ptr err(const char* text) { return std::make_exception_ptr(std::runtime_error(text)); }

TEST(OnErrorResumeNext, SwitchesToTheChosenStreamOnTheThreadOfTheError) {
    rx::testing::test_source<int> src;
    std::thread::id selector_thread;
    std::string seen;
    rx::testing::recorder<int> rec;
    rec.subscribe_to(src.get_observable().on_error_resume_next([&](rx::error_ptr e) {
        selector_thread = std::this_thread::get_id();
        seen = rx::what(e);
        return rx::observable<>::iterate(std::vector<int>{8, 9});
    }));
    src.on_next(1);
    std::thread::id worker;
    // Joined at once, so both thread ids and the recorded values are complete before the test
    // reads them.
    std::thread([&] {
        worker = std::this_thread::get_id();
        src.on_error(err("failed"));
    }).join();
    EXPECT_EQ(seen, "failed");
    EXPECT_EQ(selector_thread, worker);
    EXPECT_EQ(rec.values(), (std::vector<int>{1, 8, 9}));
    EXPECT_TRUE(rec.completed());
    // The failed source is released although the combined stream went on with the replacement.
    EXPECT_EQ(src.active(), 0u);
}

TEST(OnErrorResumeNext, ThrowingSelectorOrFailingReplacementReachesOnError) {
    rx::testing::recorder<int> thrown;
    thrown.subscribe_to(
        rx::observable<>::error<int>(err("first")).on_error_resume_next([](rx::error_ptr) -> rx::observable<int> {
            // The exception from the selector takes the place of "first", which started the
            // switch.
            throw std::runtime_error("copy of it");
        }));
    EXPECT_EQ(thrown.error_text(), "copy of it");

    rx::testing::recorder<int> relayed;
    relayed.subscribe_to(rx::observable<>::error<int>(err("first")).on_error_resume_next([](rx::error_ptr e) {
        // The replacement's own error goes straight to the subscriber; the selector is not asked a
        // second time.
        return rx::observable<>::error<int>(e);
    }));
    EXPECT_EQ(relayed.error_text(), "first");
}

TEST(OnErrorResumeNext, UnsubscribeReachesTheReplacement) {
    rx::testing::test_source<int> src, fallback;
    auto sub = src.get_observable()
                   .on_error_resume_next([&](rx::error_ptr) { return fallback.get_observable(); })
                   .subscribe([](int) {});
    src.on_error(err("x"));
    EXPECT_EQ(fallback.active(), 1u);
    // By now the subscription has moved from src to the replacement, and the handle returned at
    // the start must still reach it.
    sub.unsubscribe();
    EXPECT_EQ(fallback.active(), 0u);
}

TEST(Retry, CountIsTheNumberOfAttemptsInAll) {
    struct Case {
        std::size_t count;
        int fail_times;
        int expected_attempts;
        bool expect_error;
    };
    // The count includes the first attempt: {3, 10} gives up after three, {3, 2} succeeds on the
    // third. A count of 0 still makes one attempt, the same as 1. The last case needs all of its
    // 10000 attempts.
    for (const Case& c : std::vector<Case>{
             {3, 10, 3, true}, {3, 2, 3, false}, {1, 5, 1, true}, {0, 5, 1, true}, {10000, 9999, 10000, false}}) {
        int attempts = 0;
        auto src = rx::observable<>::create<int>([&](rx::subscriber<int> s) {
            if (++attempts <= c.fail_times) {
                s.on_error(err("attempt failed"));
                return;
            }
            s.on_next(attempts);
            s.on_completed();
        });
        rx::testing::recorder<int> rec;
        rec.subscribe_to(src.retry(c.count));
        EXPECT_EQ(attempts, c.expected_attempts) << "retry(" << c.count << ")";
        EXPECT_EQ(static_cast<bool>(rec.error()), c.expect_error) << "retry(" << c.count << ")";
        EXPECT_EQ(rec.completed(), !c.expect_error);
    }
}

TEST(Retry, UnlimitedRetryOfASynchronousFailureLoopsWithoutGrowingTheStack) {
    int attempts = 0;
    rx::testing::recorder<int> rec;
    rec.subscribe_to(rx::observable<>::defer([&] {
                         // Attempts 1 to 99999 fail inside their own subscription. Subscribing
                         // again from within the error call would nest that many calls, so retry
                         // has to loop instead.
                         if (++attempts < 100000) return rx::observable<>::error<int>(err("again"));
                         return rx::observable<>::just(attempts);
                     }).retry());
    EXPECT_EQ(rec.values(), std::vector<int>{100000});
}

TEST(Retry, ResubscribesFromTheThreadOfTheErrorAndStopsWhenUnsubscribed) {
    rx::testing::test_source<int> src;
    auto sub = src.get_observable().retry().subscribe([](int) {});
    EXPECT_EQ(src.subscriptions(), 1u);
    std::thread([&] { src.on_error(err("e")); }).join();
    EXPECT_EQ(src.subscriptions(), 2u);
    EXPECT_EQ(src.active(), 1u);
    sub.unsubscribe();
    EXPECT_EQ(src.active(), 0u);
    // An error after the unsubscribe must not bring a new subscription, so the count stays at 2.
    src.on_error(err("e"));
    EXPECT_EQ(src.subscriptions(), 2u);
}

TEST(Retry, DelayedRetryOnVirtualTimeRepeatsEveryPeriod) {
    // The reconnect shape: fail, wait 5 s, fail again from the timer, retry.
    rx::schedulers::test ts;
    int attempts = 0;
    auto attempt = rx::observable<>::defer([&] {
        ++attempts;
        return rx::observable<>::error<int>(err("connect failed"));
    });
    auto sub = attempt
                   .on_error_resume_next([&](rx::error_ptr) {
                       // Turns the timer's tick into an error, so retry learns of the failure only
                       // after 5 s. Without this delay it would subscribe again at once and spin.
                       return rx::observable<>::timer(5s, ts.get_coordination()).flat_map([](long) {
                           return rx::observable<>::error<int>(err("Error to reconnect"));
                       });
                   })
                   .retry()
                   .subscribe([](int) {});
    EXPECT_EQ(attempts, 1);
    ts.advance_by(4s);
    EXPECT_EQ(attempts, 1);
    ts.advance_by(1s);
    EXPECT_EQ(attempts, 2);
    // 50 s hold ten periods of 5 s, so the 2 attempts so far become 12.
    ts.advance_by(50s);
    EXPECT_EQ(attempts, 12);
    // Also cancels the timer that is pending at this moment, or the next hour would bring at least
    // one more attempt.
    sub.unsubscribe();
    ts.advance_by(1h);
    EXPECT_EQ(attempts, 12);
}

TEST(Timeout, FailsWhenNoValueComesInTimeCountingFromEachValue) {
    rx::schedulers::test ts;
    rx::testing::test_source<int> src;
    rx::testing::recorder<int> rec(&ts);
    rec.subscribe_to(src.get_observable().timeout(10s, ts.get_coordination()));
    ts.advance_by(9s);
    src.on_next(1);
    // The clock is now at 18 s, past the 10 s counted from the start, but the value at 9 s began a
    // new wait. The one after this starts at 18 s and runs out at 28 s.
    ts.advance_by(9s);
    src.on_next(2);
    EXPECT_FALSE(rec.error());
    ts.advance_by(10s);
    EXPECT_EQ(rec.values(), (std::vector<int>{1, 2}));
    ASSERT_TRUE(rec.error());
    EXPECT_THROW(std::rethrow_exception(rec.error()), rx::timeout_error);
    EXPECT_EQ(src.active(), 0u);

    rx::testing::recorder<int> fine(&ts);
    // Completion has to end the watch as well, or the hour that follows would bring an error after
    // the end.
    fine.subscribe_to(rx::observable<>::just(1).timeout(1s, ts.get_coordination()));
    ts.advance_by(1h);
    EXPECT_TRUE(fine.completed());
    EXPECT_FALSE(fine.error());
}

TEST(Timeout, KeepsOneCheckPendingHoweverManyValuesCome) {
    rx::schedulers::test ts;
    rx::testing::test_source<int> src;
    rx::testing::recorder<int> rec(&ts);
    rec.subscribe_to(src.get_observable().timeout(10s, ts.get_coordination()));
    for (int i = 0; i < 1000; ++i) {
        src.on_next(i);
        ts.advance_by(1ms);
    }
    // A check for each value would leave up to 1000 entries waiting in the scheduler.
    EXPECT_EQ(ts.pending(), 1u);
    // The last value came at 999 ms and the clock stands at 1000 ms, so the limit is 10999 ms.
    // This step goes to 10998 ms, the next reaches the limit.
    ts.advance_by(10s - 2ms);
    EXPECT_FALSE(rec.error()) << "the time counts from the last value";
    ts.advance_by(1ms);
    EXPECT_TRUE(rec.error());
    EXPECT_EQ(rec.values().size(), 1000u);
}

TEST(UnhandledErrors, EveryExceptionEscapingAHandlerOrABodyIsReportedOnce) {
    std::vector<std::string> reported;
    // The handler is global and this one refers to a local vector, so the previous one is put back
    // before the test ends.
    auto previous = rx::set_unhandled_error_handler([&](rx::error_ptr e) { reported.push_back(rx::what(e)); });
    auto next_throws = [](int) { throw std::runtime_error("from on_next"); };
    auto error_throws = [](rx::error_ptr) { throw std::runtime_error("from on_error"); };
    auto completed_throws = [] { throw std::runtime_error("from on_completed"); };
    auto same = [](int v) { return v; };
    rx::schedulers::run_loop rl;
    const auto on_loop = rx::observe_on_run_loop(rl);
    struct Case {
        const char* name;
        std::function<void()> run;
        std::vector<std::string> reported;
    };
    // The cases with map put an operator between source and handler. The exception passes through
    // one more layer there, which must not report it a second time.
    const std::vector<Case> cases{
        {"on_next handler without on_error",
         [&] { rx::observable<>::just(1).subscribe(next_throws); },
         {"from on_next"}},
        {"on_error handler",
         [&] { rx::observable<>::error<int>(err("failed")).subscribe(next_throws, error_throws); },
         {"from on_error"}},
        {"on_error handler behind map",
         [&] { rx::observable<>::just(1).map(same).subscribe(next_throws, error_throws); },
         {"from on_error"}},
        {"on_completed handler behind map",
         [&] { rx::observable<>::just(1).map(same).subscribe([](int) {}, [](rx::error_ptr) {}, completed_throws); },
         {"from on_completed"}},
        {"create body after on_completed",
         [&] {
             // After on_completed the subscriber takes no further error, so the report is the only
             // way left for an exception from the body.
             rx::observable<>::create<int>([](rx::subscriber<int> s) {
                 s.on_completed();
                 throw std::runtime_error("from the body");
             }).subscribe([](int) {});
         },
         {"from the body"}},
        {"two runs on a run loop",
         [&] {
             // Two separate items on one loop: the exception from the first must neither stop the
             // loop nor hide the second, so two reports are expected.
             rx::observable<>::just(1).subscribe_on(on_loop).subscribe(next_throws, error_throws);
             rx::observable<>::just(2).observe_on(on_loop).subscribe(next_throws, error_throws);
             while (!rl.empty()) rl.dispatch();
         },
         {"from on_error", "from on_error"}},
    };
    for (const auto& c : cases) {
        reported.clear();
        c.run();
        EXPECT_EQ(reported, c.reported) << c.name;
    }
    rx::set_unhandled_error_handler(previous);
}

}  // namespace
