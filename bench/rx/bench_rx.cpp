// Per-item cost of the reactive library, each against its bare equivalent in
// the same run: a map/filter/take chain against the same work in a plain loop
// (before and after the process has had a second thread, when reference counts
// become atomic), and a hand-off of each item to another thread against a bare
// std::deque + mutex + condition variable consumer (a new consumer thread per
// run, and a long-lived one). The ratios are printed after the table.
#include <benchmark/benchmark.h>
#include <sys/single_threaded.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "rx/rx.h"
#include "rx/rxqt.h"

namespace {

constexpr long kItems = 100000;

void PlainLoop(benchmark::State& state) {
    const long n = state.range(0);
    for (auto _ : state) {
        long sum = 0, taken = 0;
        for (long i = 0; i < n && taken < n / 2; ++i) {
            const long v = i * 3;
            if (v % 2 != 0) continue;
            sum += v;
            ++taken;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(PlainLoop)->Arg(kItems);

void MapFilterTakeChain(benchmark::State& state, bool after_a_thread) {
    if (after_a_thread) {
        std::thread([] {}).join();
    } else if (!__libc_single_threaded) {
        state.SkipWithError("the process has had a second thread already (run this one first)");
        return;
    }
    const long n = state.range(0);
    auto chain = rx::observable<>::range(0L, n - 1)
                     .map([](long i) { return i * 3; })
                     .filter([](long v) { return v % 2 == 0; })
                     .take(static_cast<std::size_t>(n / 2));
    for (auto _ : state) {
        long sum = 0;
        chain.subscribe([&](long v) { sum += v; });
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
// Registered in this order: the single-threaded figure must be taken before
// anything starts a thread.
BENCHMARK_CAPTURE(MapFilterTakeChain, single_thread, false)->Arg(kItems);
BENCHMARK_CAPTURE(MapFilterTakeChain, after_a_thread, true)->Arg(kItems);

// The bare hand-off: a deque under a mutex, the consumer woken by a condition
// variable (only when it may be waiting: the queue was empty) and taking
// everything queued at once.
class BareQueue {
 public:
    void push(long v) {
        bool was_empty;
        {
            std::lock_guard<std::mutex> lock(m_);
            was_empty = q_.empty();
            q_.push_back(v);
        }
        if (was_empty) cv_.notify_one();
    }
    void close() {
        {
            std::lock_guard<std::mutex> lock(m_);
            closed_ = true;
        }
        cv_.notify_one();
    }
    // Hands every item to `f` until the queue is closed and empty.
    template <class F>
    void consume(F f) {
        std::deque<long> batch;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(m_);
                cv_.wait(lock, [&] { return !q_.empty() || closed_; });
                if (q_.empty()) {
                    closed_ = false;  // ready for the next run of a long-lived consumer
                    return;
                }
                batch.swap(q_);
            }
            for (long v : batch) f(v);
            batch.clear();
        }
    }

 private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<long> q_;
    bool closed_ = false;
};

// A flag a producer waits on until the consumer has seen the end of a run.
struct Done {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    void set() {
        std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_one();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return done; });
        done = false;
    }
};

void BareHandOffNewThread(benchmark::State& state) {
    const long n = state.range(0);
    for (auto _ : state) {
        BareQueue q;
        long sum = 0;
        std::thread consumer([&] { q.consume([&](long v) { sum += v; }); });
        for (long i = 0; i < n; ++i) q.push(i);
        q.close();
        consumer.join();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BareHandOffNewThread)->Arg(kItems)->UseRealTime();

void BareHandOffLongLived(benchmark::State& state) {
    const long n = state.range(0);
    BareQueue q;
    Done done;
    std::atomic<bool> stop{false};
    long sum = 0;
    std::thread consumer([&] {
        while (!stop.load()) {
            q.consume([&](long v) { sum += v; });
            done.set();
        }
    });
    for (auto _ : state) {
        for (long i = 0; i < n; ++i) q.push(i);
        q.close();
        done.wait();
    }
    stop = true;
    q.close();
    consumer.join();
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BareHandOffLongLived)->Arg(kItems)->UseRealTime();

// The same through observe_on: a new thread per run, or the long-lived threads
// of the event loop.
void RxHandOff(benchmark::State& state, rx::coordination c) {
    const long n = state.range(0);
    Done done;
    for (auto _ : state) {
        long sum = 0;
        rx::observable<>::range(0L, n - 1).observe_on(c).subscribe([&](long v) { sum += v; }, [&] { done.set(); });
        done.wait();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK_CAPTURE(RxHandOff, new_thread, rx::observe_on_new_thread())->Arg(kItems)->UseRealTime();
BENCHMARK_CAPTURE(RxHandOff, event_loop, rx::observe_on_event_loop())->Arg(kItems)->UseRealTime();

// Items produced on a worker and delivered on the Qt thread through the run loop.
void HandOffToQtRunLoop(benchmark::State& state) {
    const long n = state.range(0);
    rxqt::run_loop loop;
    for (auto _ : state) {
        bool done = false;
        long sum = 0;
        rx::observable<>::range(0L, n - 1)
            .subscribe_on(rx::serialize_new_thread())
            .observe_on(loop.observe_on_run_loop())
            .subscribe([&](long v) { sum += v; }, [&] { done = true; });
        while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(HandOffToQtRunLoop)->Arg(kItems)->UseRealTime();

// One value hopping to the Qt thread and back to its caller: the latency of a
// single result reaching the interface.
void SingleResultToQtRunLoop(benchmark::State& state) {
    rxqt::run_loop loop;
    for (auto _ : state) {
        bool done = false;
        rx::observable<>::just(1)
            .subscribe_on(rx::serialize_new_thread())
            .observe_on(loop.observe_on_run_loop())
            .subscribe([&](int) { done = true; });
        while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(SingleResultToQtRunLoop)->UseRealTime();

// The console table, then each figure divided by its bare equivalent (the
// medians, when run with --benchmark_repetitions).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            const auto rate = run.counters.find("items_per_second");
            if (run.error_occurred || rate == run.counters.end() || rate->second.value <= 0) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median) continue;
            const std::string family = familyOf(run.benchmark_name());
            if (!median && medians_.count(family)) continue;
            if (median) medians_.insert(family);
            perItem_[family] = 1e9 / rate->second.value;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nPer item, against the bare equivalent in this run:\n");
        ratio("chain after a second thread / chain single-threaded", "MapFilterTakeChain/after_a_thread",
              "MapFilterTakeChain/single_thread");
        ratio("chain after a second thread / plain loop", "MapFilterTakeChain/after_a_thread", "PlainLoop");
        ratio("hand-off to a new thread / bare queue, new consumer thread", "RxHandOff/new_thread",
              "BareHandOffNewThread");
        ratio("hand-off to the event loop / bare queue, long-lived consumer", "RxHandOff/event_loop",
              "BareHandOffLongLived");
    }

 private:
    // "RxHandOff/new_thread/100000/real_time" -> "RxHandOff/new_thread"
    static std::string familyOf(const std::string& name) {
        std::string out;
        std::size_t start = 0;
        while (start <= name.size()) {
            const std::size_t end = std::min(name.find('/', start), name.size());
            const std::string part = name.substr(start, end - start);
            if (part.empty() || std::isdigit(static_cast<unsigned char>(part[0])) || part == "real_time") break;
            out += (out.empty() ? "" : "/") + part;
            start = end + 1;
        }
        return out;
    }
    void ratio(const char* what, const std::string& measured, const std::string& bare) const {
        const auto m = perItem_.find(measured);
        const auto b = perItem_.find(bare);
        if (m == perItem_.end() || b == perItem_.end() || b->second <= 0) return;
        std::printf("  %-62s %7.2f ns / %7.2f ns = %5.2fx\n", what, m->second, b->second, m->second / b->second);
    }
    std::map<std::string, double> perItem_;
    std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
