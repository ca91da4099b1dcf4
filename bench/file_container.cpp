// Making a deep chain of folders in a file container (about 4,000 characters of two-letter
// components), beside the least the system needs for it: mkdirat from each parent's descriptor.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "VnControlCore/Commands/ContainedFile.h"
#include "bench/MedianReporter.h"

namespace {

// The chain is 1330 * 3 - 1 = 3989 characters. With the 20 of the scratch folder and a slash it
// comes to 4010, which still fits Linux's 4096-byte path limit, so the check by full path in
// BM_CreateDirectory can work.
constexpr int depth = 1330;

const std::string& scratch() {
  static const std::string path = [] {
    std::string pattern = "/tmp/bench-fc-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  return path;
}

std::string chain() {
  std::string path = "ab";
  for (int index = 1; index < depth; ++index) path += "/ab";
  return path;
}

void removeChain() { std::filesystem::remove_all(scratch() + "/ab"); }

void BM_MkdiratFromEachParent(benchmark::State& state) {
  for (auto _ : state) {
    // An O_PATH descriptor is enough as a base for mkdirat and openat. The next folder is opened
    // before its parent is closed, so no more than two of the chain's descriptors are open at a
    // time, whatever the depth.
    int parent = ::open(scratch().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (int index = 0; index < depth; ++index) {
      if (::mkdirat(parent, "ab", 0777) != 0) state.SkipWithError("mkdirat failed");
      const int next = ::openat(parent, "ab", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      ::close(parent);
      parent = next;
    }
    ::close(parent);
    state.PauseTiming();
    // The chain has to go before the next iteration, or mkdirat would fail on a folder that
    // exists. The timer is paused because the removal is not what is measured.
    removeChain();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_MkdiratFromEachParent)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

void BM_CreateDirectory(benchmark::State& state) {
  // Built once outside the loop, so putting the long path together is not timed.
  const auto folder = vn::HostFile(scratch()).file(chain());
  for (auto _ : state) {
    folder->createDirectory();
    state.PauseTiming();
    // Checked with the timer paused, so that a call that made nothing is reported as an error and
    // not as a fast result.
    if (!std::filesystem::is_directory(scratch() + "/" + chain())) state.SkipWithError("the chain was not made");
    removeChain();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CreateDirectory)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vn::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The benchmarks report in milliseconds, but the reporter has already converted their medians:
  // 2.5 ms is stored as 2500.
  const double reference = reporter.realMicroseconds["BM_MkdiratFromEachParent"];
  const double created = reporter.realMicroseconds["BM_CreateDirectory"];
  std::printf("\nmedians of %d folders (us): mkdirat from each parent %.0f, createDirectory %.0f\n", depth, reference,
              created);
  std::printf("ratio createDirectory / mkdirat %.2f\n", reference > 0 ? created / reference : 0.0);
  std::filesystem::remove_all(scratch());
  benchmark::Shutdown();
  return 0;
}
