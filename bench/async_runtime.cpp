// Costs of the async runtime's building blocks, each beside a bare reference measured in the same
// run: a posted function answered through a promise.
#include <benchmark/benchmark.h>

#include <asio/post.hpp>
#include <future>

#include "VnControlCore/Async/AsyncEvent.h"
#include "VnControlCore/Async/Perform.h"
#include "VnControlCore/Async/StrictSleep.h"
#include "VnControlCore/Async/TaskHandle.h"
#include "tests/support/RunTask.h"
#include "vnp/dispatch/Queue.h"
#include "vnp/dispatch/Time.h"

namespace {

using vn::testing::runTask;

// One promise can answer once, so every iteration makes its own. Its shared state, the post to the
// queue and the blocking get() are all part of the measured time, while the queue itself is made
// outside the loop.
void BM_ReferencePostAndPromise(benchmark::State& state) {
  vnp::dispatch::Queue queue("com.quorvel.bench.reference");
  for (auto _ : state) {
    std::promise<int> answer;
    asio::post(queue.executor(), [&] { answer.set_value(1); });
    benchmark::DoNotOptimize(answer.get_future().get());
  }
}
BENCHMARK(BM_ReferencePostAndPromise);

vn::Task<int> one() { co_return 1; }

void BM_SpawnAndAwaitValue(benchmark::State& state) {
  vn::Strand strand;
  for (auto _ : state) benchmark::DoNotOptimize(runTask(vn::spawn(strand, one()).value()));
}
BENCHMARK(BM_SpawnAndAwaitValue);

// Awaits each perform before it starts the next, so the calls run strictly one after another and
// never overlap. The sum uses every returned value: for a count of 100 it is 0 + 1 + ... + 99 =
// 4950.
vn::Task<int> performMany(vn::Strand queue, int count) {
  int sum = 0;
  for (int i = 0; i < count; ++i) {
    const int value = co_await vn::perform(queue, [i] { return i; });
    sum += value;
  }
  co_return sum;
}

void BM_PerformOnDedicatedQueue(benchmark::State& state) {
  vnp::dispatch::DedicatedQueue queue("com.quorvel.bench.perform");
  for (auto _ : state) benchmark::DoNotOptimize(runTask(performMany(queue, 100)));
  // One iteration is 100 performs, so the items rate counts single performs, whereas the printed
  // time per iteration covers all 100 and the runTask around them.
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_PerformOnDedicatedQueue);

void BM_EventResolvedFromAnotherThread(benchmark::State& state) {
  for (auto _ : state) {
    auto event = std::make_shared<vn::AsyncEvent<int>>();
    auto waiter = vn::spawn(vn::Strand(), event->wait());
    // The thread is created and joined inside the timed loop, so its cost is in the result. The
    // join means happen() has returned before the waiter's value is asked for.
    std::thread([event] { event->happen(1); }).join();
    benchmark::DoNotOptimize(runTask(waiter.value()));
  }
}
BENCHMARK(BM_EventResolvedFromAnotherThread);

// How late a strict sleep of 5 ms ends, in microseconds (a figure, not a time per iteration).
void BM_StrictSleepLateness(benchmark::State& state) {
  vnp::dispatch::Queue queue("com.quorvel.bench.strict");
  double lateness = 0;
  for (auto _ : state) {
    const std::uint64_t deadline = vnp::dispatch::machAbsoluteTime() + 5'000'000;
    runTask(vn::strictSleepUntil(deadline, queue));
    // The subtraction is unsigned and so relies on the sleep not ending before its deadline:
    // waking 1 ns early would wrap to about 1.8e19. Dividing by 1e3 turns nanoseconds into
    // microseconds.
    lateness += static_cast<double>(vnp::dispatch::machAbsoluteTime() - deadline) / 1e3;
  }
  // kAvgIterations divides the sum by the iteration count: 4,000 us over 50 sleeps is shown as 80.
  state.counters["late_us"] = benchmark::Counter(lateness, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_StrictSleepLateness)->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
