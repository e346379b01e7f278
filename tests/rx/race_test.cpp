// Races between threads that show only now and then: each test repeats one
// race with a varying head start for a bounded number of rounds and time, and
// checks what must hold after every round.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "rx/rx.h"
#include "rx/testing.h"

using namespace std::chrono_literals;

namespace {

using steady = std::chrono::steady_clock;

// Rounds go on until `rounds` are done or `budget` has passed, whichever is
// first: a slow build (a sanitizer, a busy machine) makes fewer rounds instead
// of running long.
struct RoundBudget {
    int rounds;
    steady::duration budget;
    steady::time_point start = steady::now();
    bool more(int round) const { return round < rounds && steady::now() - start < budget; }
};

bool waitUntil(const std::function<bool()>& done, steady::duration bound = 10s) {
    const auto until = steady::now() + bound;
    while (!done()) {
        if (steady::now() > until) return false;
        std::this_thread::sleep_for(200us);
    }
    return true;
}

// A head start of a few hundred nanoseconds up to some microseconds, so the
// racing calls meet at every point of each other.
void spin(int steps) {
    std::atomic<int> sink{0};
    for (int i = 0; i < steps; ++i) sink.fetch_add(1, std::memory_order_relaxed);
}

// Two threads held at a line until both are there, then let go together.
void race(const std::function<void()>& one, const std::function<void()>& other) {
    std::atomic<int> ready{0};
    auto at_the_line = [&ready] {
        ready.fetch_add(1);
        while (ready.load() < 2) std::this_thread::yield();
    };
    std::thread a([&] {
        at_the_line();
        one();
    });
    std::thread b([&] {
        at_the_line();
        other();
    });
    a.join();
    b.join();
}

TEST(PublishRefCountRace, JoinersRacingTheLastLeaverOrTheirOwnEndGetValuesAndLeaveNoConnectionRunning) {
    auto live = std::make_shared<std::atomic<int>>(0);  // connections to the source now running
    auto shared = rx::observable<>::create<long>([live](rx::subscriber<long> s) {
                      ++*live;
                      s.add([live] { --*live; });  // at once if the run has already ended
                      rx::observable<>::interval(1ms, rx::observe_on_new_thread()).subscribe(s);
                  })
                      .publish()
                      .ref_count();
    const RoundBudget budget{1000, 6s};
    for (int round = 0; budget.more(round); ++round) {
        const int head_start = round / 2 % 40 * 25;
        if (round % 2 == 0) {
            // The only subscriber leaves while a newcomer joins: the newcomer gets
            // values, from the run that goes on or from a new one.
            rx::composite_subscription leaving, joining;
            rx::testing::recorder<long> first, second;
            shared.subscribe(first.make_subscriber(leaving));
            ASSERT_TRUE(first.wait_values(1, 2000ms)) << "round " << round;
            race(
                [&] {
                    spin(head_start);
                    leaving.unsubscribe();
                },
                [&] { shared.subscribe(second.make_subscriber(joining)); });
            ASSERT_TRUE(second.wait_values(1, 2000ms)) << "the newcomer got nothing in round " << round;
            joining.unsubscribe();
        } else {
            // The first subscriber is ended by another thread while it subscribes.
            rx::composite_subscription lifetime;
            rx::testing::recorder<long> rec;
            race([&] { shared.subscribe(rec.make_subscriber(lifetime)); },
                 [&] {
                     spin(head_start);
                     lifetime.unsubscribe();
                 });
        }
        ASSERT_TRUE(waitUntil([&] { return live->load() == 0; }))
            << "a connection outlived its subscribers in round " << round;
    }
    ASSERT_TRUE(rx::schedulers::wait_for_new_threads_to_end(20s));
}

TEST(PublishRefCountRace, ASubscriberEndedWhileItSubscribesLeavesNoSharedRunGoing) {
    // The shared source blocks in its subscribe and looks at each step whether
    // its run is still wanted. Its one subscriber is ended by another thread at
    // some point of its subscribe: on whichever thread the source runs (the
    // subscribing one, a worker of its own, the subscriber's worker), it must
    // stop soon after. A source that missed the end is let go when the test ends.
    struct Probe {
        std::atomic<int> running{0};
        std::atomic<bool> abandon{false};
    };
    struct LetGo {
        std::shared_ptr<Probe> probe;
        ~LetGo() { probe->abandon = true; }
    };
    using shape = std::function<rx::observable<long>(rx::observable<long>)>;
    auto same = [](rx::observable<long> o) { return o; };
    const struct {
        const char* name;
        shape source_side, subscriber_side;
    } shapes[] = {
        {"on the subscribing thread", same, same},
        {"on a new thread", [](auto o) { return o.subscribe_on(rx::observe_on_new_thread()); }, same},
        {"on the event loop", [](auto o) { return o.subscribe_on(rx::observe_on_event_loop()); }, same},
        {"on the subscriber's worker", same, [](auto o) { return o.subscribe_on(rx::serialize_new_thread()); }},
        {"on the subscriber's worker, observed and taken once", same,
         [](auto o) {
             return o.subscribe_on(rx::serialize_new_thread()).observe_on(rx::observe_on_new_thread()).take(1);
         }},
    };
    for (const auto& sh : shapes) {
        SCOPED_TRACE(sh.name);
        auto probe = std::make_shared<Probe>();
        const LetGo let_go{probe};
        auto source = rx::observable<>::create<long>([probe](rx::subscriber<long> s) {
            ++probe->running;
            for (long i = 0; s.is_subscribed() && !probe->abandon.load(); ++i) {
                s.on_next(i);
                std::this_thread::yield();  // one step of its work: others get the processor
            }
            --probe->running;
        });
        const auto shared = sh.subscriber_side(sh.source_side(source).publish().ref_count());
        const RoundBudget budget{150, 3s};
        for (int round = 0; budget.more(round); ++round) {
            // Head starts up to the time a new thread takes to start, and beyond.
            const int head_start = round % 40 * 1500;
            rx::composite_subscription lifetime;
            race([&] { shared.subscribe(lifetime, [](long) {}); },
                 [&] {
                     spin(head_start);
                     lifetime.unsubscribe();
                 });
            ASSERT_TRUE(waitUntil([&] { return probe->running.load() == 0; }, 2s))
                << "the shared run went on without subscribers in round " << round;
        }
    }
    ASSERT_TRUE(rx::schedulers::wait_for_new_threads_to_end(20s));
}

TEST(ObserveOnRace, ARunEndingWhileItsThreadEndsLeavesNothingOfItBehind) {
    // Two threads publish while a third ends the run: a delivery may be handed to
    // the run's thread just as that thread ends. Once every thread has ended,
    // nothing of the run (here its handler) may be left.
    const RoundBudget budget{3000, 6s};
    for (int round = 0; budget.more(round); ++round) {
        rx::subjects::subject<int> subject;
        auto token = std::make_shared<int>(0);
        std::weak_ptr<int> seen = token;
        auto run = subject.get_observable().observe_on(rx::observe_on_new_thread()).subscribe([token](int) {});
        token.reset();
        std::atomic<bool> go{false};
        auto publish = [&] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < 200; ++i) subject.get_subscriber().on_next(i);
        };
        std::thread a(publish), b(publish);
        std::thread ender([&] {
            while (!go.load()) std::this_thread::yield();
            spin(round % 64 * 40);
            run.unsubscribe();
        });
        go = true;
        a.join();
        b.join();
        ender.join();
        ASSERT_TRUE(rx::schedulers::wait_for_new_threads_to_end(20s)) << "round " << round;
        ASSERT_TRUE(seen.expired()) << "the ended run is still held in round " << round;
    }
}

}  // namespace
