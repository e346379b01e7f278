// Lifetimes around a create body's serialised subscriber: the last handle may be
// dropped inside one of its own calls, or on one thread while another thread
// delivers and a third unsubscribes. The observer (and the lock its queue uses)
// must outlive every call still running in it, and nothing may be kept alive
// once the run has ended.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "rx/rx.h"

namespace {

enum class Call { next, error, completed };

TEST(SerializedLifetime, HandlerDroppingTheLastHandleInsideItsCallKeepsTheObserverAliveUntilTheCallReturns) {
    for (Call call : {Call::next, Call::error, Call::completed}) {
        SCOPED_TRACE(static_cast<int>(call));
        std::optional<rx::subscriber<int>> held;
        std::weak_ptr<rx::observer<int>> observer;
        int handled = 0;
        bool alive_inside = false;
        // The handler ends the owner of the only handle, as an object that resets its
        // member on completion does; the call that reached it is still running.
        auto drop = [&] {
            ++handled;
            held.reset();
            alive_inside = !observer.expired();
        };
        auto run = rx::observable<>::create<int>([&](rx::subscriber<int> s) {
                       held = s;
                       observer = s.get_observer();
                   }).subscribe([&](int) { drop(); }, [&](rx::error_ptr) { drop(); }, [&] { drop(); });
        ASSERT_TRUE(held);
        switch (call) {
            case Call::next:
                held->on_next(1);
                break;
            case Call::error:
                held->on_error(std::make_exception_ptr(std::runtime_error("x")));
                break;
            case Call::completed:
                held->on_completed();
                break;
        }
        EXPECT_EQ(handled, 1);
        EXPECT_TRUE(alive_inside);
        EXPECT_TRUE(observer.expired());  // released once the call returned
        EXPECT_EQ(run.is_subscribed(), call == Call::next);
        run.unsubscribe();
    }
}

TEST(SerializedLifetime, ARunLeftLiveWithNoHandleLeftIsReleased) {
    // Handles never end a run when dropped, but once nobody can reach a live run
    // any more, nothing of it (the downstream handlers included) may stay behind.
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> seen = token;
    std::weak_ptr<rx::observer<int>> observer;
    rx::observable<>::create<int>([&](rx::subscriber<int> s) {
        observer = s.get_observer();
        s.on_next(1);
    }).subscribe([token](int) {});
    token.reset();
    EXPECT_TRUE(observer.expired());
    EXPECT_TRUE(seen.expired());
}

// Two emitter threads share a run through their own handles and drop them as
// they finish; one of them completes it. Meanwhile another thread ends the run
// from downstream or through the serialised subscriber itself, and the
// downstream handler drops whatever it was given. Deliveries never overlap,
// values arrive in each emitter's order, at most one terminal event arrives,
// and once every thread is done the observer and the downstream handlers are
// released (no cycle keeps a finished run alive).
TEST(SerializedLifetime, EmittersDroppingTheirHandlesWhileAnotherThreadUnsubscribesNeverTouchAFreedObserver) {
    // Rounds go on until all are done or the time is up, whichever is first: a slow build (a
    // sanitizer, a busy machine) makes fewer rounds instead of running long.
    constexpr int kRounds = 300;
    const auto start = std::chrono::steady_clock::now();
    auto more = [&](int round) {
        return round < kRounds && std::chrono::steady_clock::now() - start < std::chrono::seconds(10);
    };
    for (int round = 0; more(round); ++round) {
        const bool through_serialized = round % 2 == 1;
        std::atomic<int> in_handler{0};
        std::atomic<bool> overlapped{false};
        std::atomic<int> terminals{0};
        std::atomic<bool> out_of_order{false};
        std::atomic<bool> go{false};
        int last_a = -1, last_b = -1;  // touched only inside non-overlapping handler calls
        auto token = std::make_shared<int>(0);
        std::weak_ptr<int> token_seen = token;
        std::weak_ptr<rx::observer<int>> observer;
        std::optional<rx::subscriber<int>> for_unsubscriber;
        std::vector<std::thread> emitters;

        auto enter = [&] {
            if (in_handler.fetch_add(1) != 0) overlapped = true;
        };
        auto leave = [&] { in_handler.fetch_sub(1); };
        auto run = rx::observable<>::create<int>([&](rx::subscriber<int> s) {
                       observer = s.get_observer();
                       if (through_serialized) for_unsubscriber = s;
                       for (int e = 0; e < 2; ++e) {
                           // Each thread's copy is its only handle, dropped as the thread ends.
                           emitters.emplace_back([&go, e, mine = s] {
                               while (!go.load()) std::this_thread::yield();
                               for (int i = 0; i < 20; ++i) mine.on_next(e * 1000 + i);
                               if (e == 0) mine.on_completed();
                           });
                       }
                   })
                       .subscribe(
                           [&, token](int v) {
                               enter();
                               int& last = v < 1000 ? last_a : last_b;
                               if (v % 1000 != last + 1) out_of_order = true;
                               last = v % 1000;
                               leave();
                           },
                           [&, token](rx::error_ptr) { ++terminals; },
                           [&, token] {
                               enter();
                               ++terminals;
                               leave();
                           });
        token.reset();
        std::thread unsubscriber([&, run] {
            while (!go.load()) std::this_thread::yield();
            for (int spin = 0; spin < round % 7 * 10; ++spin) std::this_thread::yield();
            if (for_unsubscriber) {
                for_unsubscriber->unsubscribe();
                for_unsubscriber.reset();
            } else {
                run.unsubscribe();
            }
        });
        go = true;
        for (auto& t : emitters) t.join();
        unsubscriber.join();

        ASSERT_FALSE(overlapped) << "round " << round;
        ASSERT_FALSE(out_of_order) << "round " << round;
        ASSERT_LE(terminals.load(), 1) << "round " << round;
        ASSERT_FALSE(run.is_subscribed()) << "round " << round;
        ASSERT_TRUE(observer.expired()) << "round " << round;
        ASSERT_TRUE(token_seen.expired()) << "round " << round;
    }
}

}  // namespace
