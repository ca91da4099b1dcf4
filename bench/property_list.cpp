// What reading a long property list costs: an array of 50,000 and of 200,000 entries read from
// the binary form, beside the XML form of the same values in the same run. The binary read should
// cost no more than half as much again as the XML one, and grow with the entries (about 4 times
// from 50,000 to 200,000).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "bench/MedianReporter.h"
#include "vnp/fnd/PropertyList.h"

namespace {

using vnp::fnd::PropertyListFormat;
using vnp::fnd::PropertyListSerialization;

// An Info.plist-like dictionary whose one long array holds small dictionaries of a text and a
// number, the shape a long list in a bundle takes.
const std::string& listOf(std::size_t entries, PropertyListFormat format) {
  static std::map<std::pair<std::size_t, PropertyListFormat>, std::string> made;
  auto& data = made[{entries, format}];
  if (data.empty()) {
    vnp::cf::Array array;
    array.reserve(entries);
    for (std::size_t index = 0; index < entries; ++index) {
      array.emplace_back(
          vnp::cf::Dict{{"name", "entry-" + std::to_string(index)}, {"index", static_cast<std::int64_t>(index)}});
    }
    const vnp::cf::Value list =
        vnp::cf::Dict{{"CFBundleIdentifier", "com.example.long"}, {"Entries", std::move(array)}};
    const auto bytes = PropertyListSerialization::dataWithPropertyList(list, format);
    data.assign(bytes->begin(), bytes->end());
  }
  return data;
}

void read(benchmark::State& state, std::size_t entries, PropertyListFormat format) {
  const std::string& data = listOf(entries, format);
  for (auto _ : state) {
    auto value = PropertyListSerialization::propertyListWithData(data);
    if (!value) {
      state.SkipWithError("the list was not read");
      break;
    }
    benchmark::DoNotOptimize(value);
  }
  state.counters["bytes"] = static_cast<double>(data.size());
}

void BM_Binary50k(benchmark::State& state) { read(state, 50'000, PropertyListFormat::binary); }
void BM_XML50k(benchmark::State& state) { read(state, 50'000, PropertyListFormat::xml); }
void BM_Binary200k(benchmark::State& state) { read(state, 200'000, PropertyListFormat::binary); }
void BM_XML200k(benchmark::State& state) { read(state, 200'000, PropertyListFormat::xml); }
BENCHMARK(BM_Binary50k)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XML50k)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Binary200k)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XML200k)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vn::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& medians = reporter.realMicroseconds;
  const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::printf("\nmedians (ms): 50k binary %.1f, XML %.1f; 200k binary %.1f, XML %.1f\n", medians["BM_Binary50k"] / 1e3,
              medians["BM_XML50k"] / 1e3, medians["BM_Binary200k"] / 1e3, medians["BM_XML200k"] / 1e3);
  std::printf("binary / XML: 50k %.2f, 200k %.2f (goal <= 1.5)\n", ratio(medians["BM_Binary50k"], medians["BM_XML50k"]),
              ratio(medians["BM_Binary200k"], medians["BM_XML200k"]));
  std::printf("growth 50k -> 200k: binary %.2f, XML %.2f (goal about 4)\n",
              ratio(medians["BM_Binary200k"], medians["BM_Binary50k"]),
              ratio(medians["BM_XML200k"], medians["BM_XML50k"]));
  benchmark::Shutdown();
  return 0;
}
