// What all the matches of a text cost: 100,000 one-byte matches in 100 KB of UTF-8, and the same
// text with one byte that is not UTF-8 at its end, by a plain pattern and by one that names where
// the search starts ("\\G"), beside one search through the whole text that finds nothing, measured
// in the same run. The matches should cost a small multiple of that search, not one search per
// match.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/MedianReporter.h"
#include "vnp/fnd/RegularExpression.h"

namespace {

constexpr std::size_t kSize = 100'000;

const std::string& validText() {
  static const std::string text(kSize, 'a');
  return text;
}

const std::string& invalidText() {
  static const std::string text = std::string(kSize - 1, 'a') + '\xff';
  return text;
}

void BM_SearchFindingNothing(benchmark::State& state) {
  const auto expression = vnp::fnd::RegularExpression::create("b");
  for (auto _ : state) benchmark::DoNotOptimize(expression->firstMatch(validText()));
}
BENCHMARK(BM_SearchFindingNothing)->Repetitions(9)->ReportAggregatesOnly(true);

void matchAll(benchmark::State& state, const char* pattern, const std::string& text, std::size_t expected) {
  const auto expression = vnp::fnd::RegularExpression::create(pattern);
  for (auto _ : state) {
    const auto found = expression->matches(text);
    if (found.size() != expected) {
      state.SkipWithError("the matches were not found as expected");
      break;
    }
    benchmark::DoNotOptimize(found);
  }
}

void BM_Matches100k(benchmark::State& state) { matchAll(state, "a", validText(), kSize); }
BENCHMARK(BM_Matches100k)->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

void BM_Matches100kNotUTF8(benchmark::State& state) { matchAll(state, "a", invalidText(), kSize - 1); }
BENCHMARK(BM_Matches100kNotUTF8)->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

void BM_Matches100kNotUTF8NamingG(benchmark::State& state) { matchAll(state, "\\Ga", invalidText(), kSize - 1); }
BENCHMARK(BM_Matches100kNotUTF8NamingG)->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vn::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double reference = reporter.cpuMicroseconds["BM_SearchFindingNothing"];
  const double valid = reporter.cpuMicroseconds["BM_Matches100k"];
  const double invalid = reporter.cpuMicroseconds["BM_Matches100kNotUTF8"];
  const double namingG = reporter.cpuMicroseconds["BM_Matches100kNotUTF8NamingG"];
  std::printf(
      "\nmedians (us): one search of 100 KB finding nothing %.1f, 100k matches %.1f, 100k matches in text "
      "not UTF-8 %.1f, the same by a pattern naming \\G %.1f\n",
      reference, valid, invalid, namingG);
  const auto ratio = [&](double value) { return reference > 0 ? value / reference : 0.0; };
  std::printf("ratio to the one search: %.1f, %.1f and %.1f\n", ratio(valid), ratio(invalid), ratio(namingG));
  benchmark::Shutdown();
  return 0;
}
