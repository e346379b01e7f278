// Per-item cost of the reactive library: a map/filter/take chain against the
// same work in a plain loop, and a hand-off of each item to another thread and
// to the Qt run loop.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "rx/rx.h"
#include "rx/rxqt.h"

namespace {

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
BENCHMARK(PlainLoop)->Arg(100000);

void MapFilterTakeChain(benchmark::State& state) {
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
BENCHMARK(MapFilterTakeChain)->Arg(100000);

// Items produced on the calling thread and handed to another thread.
void HandOffToThread(benchmark::State& state, rx::coordination c) {
  const long n = state.range(0);
  for (auto _ : state) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    long sum = 0;
    rx::observable<>::range(0L, n - 1).observe_on(c).subscribe([&](long v) { sum += v; }, [&] {
      std::lock_guard<std::mutex> lock(m);
      done = true;
      cv.notify_one();
    });
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return done; });
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK_CAPTURE(HandOffToThread, new_thread, rx::observe_on_new_thread())->Arg(100000)->UseRealTime();
BENCHMARK_CAPTURE(HandOffToThread, event_loop, rx::observe_on_event_loop())->Arg(100000)->UseRealTime();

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
BENCHMARK(HandOffToQtRunLoop)->Arg(100000)->UseRealTime();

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

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
