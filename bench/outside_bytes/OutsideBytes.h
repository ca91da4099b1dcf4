// The harness of bench_outside_bytes. Each reader's file here gives its shapes; the program's file
// (bench/outside_bytes.cpp) routes every allocation through `taken` and `released`; `run` times
// each shape at N and 10N, measures what its reads hold at once and build, and prints each shape's
// line beside its reader's plain shape of the same run.
#pragma once

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "bench/MedianReporter.h"

namespace vn::bench::outside {

// ---- memory held at once

// What the process holds, a block counted with its usable size, and the most it held since `peak`
// was last set.
inline std::atomic<std::size_t> heldBytes{0};
inline std::atomic<std::size_t> peakBytes{0};

inline void taken(void* block) {
  if (block == nullptr) return;
  const std::size_t now =
      heldBytes.fetch_add(malloc_usable_size(block), std::memory_order_relaxed) + malloc_usable_size(block);
  std::size_t peak = peakBytes.load(std::memory_order_relaxed);
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

inline void released(void* block) {
  if (block != nullptr) heldBytes.fetch_sub(malloc_usable_size(block), std::memory_order_relaxed);
}

// What the read being measured built, as it says: 0 when its reader does not say.
inline std::size_t builtBytes = 0;

// A read calls this with the size of the text or tables it built from the input.
inline void built(std::size_t bytes) { builtBytes = bytes; }

// The most a read held at once above what was held before it, and what it built.
struct Footprint {
  std::size_t peak = 0;
  std::size_t built = 0;
};

inline Footprint footprint(const std::function<void(const std::string&)>& read, const std::string& input) {
  builtBytes = 0;
  const std::size_t before = heldBytes.load(std::memory_order_relaxed);
  peakBytes.store(before, std::memory_order_relaxed);
  read(input);
  return {peakBytes.load(std::memory_order_relaxed) - before, builtBytes};
}

// ---- shapes and their inputs

// One input shape of a reader: `make` builds the input of `n` units (or writes it to a file and
// gives its path), `read` reads it once. A reader's shape named "plain" is its reference.
struct Shape {
  std::string reader;
  std::string name;
  std::size_t n;
  std::function<std::string(std::size_t)> make;
  std::function<void(const std::string&)> read;
};

inline constexpr const char* kPlain = "plain";

inline std::string repeated(std::string_view piece, std::size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

inline void bigEndian(std::string& out, std::uint64_t value, std::size_t size) {
  for (std::size_t i = size; i-- > 0;) out += static_cast<char>(value >> (8 * i));
}

inline void littleEndian(std::string& out, std::uint64_t value, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) out += static_cast<char>(value >> (8 * i));
}

// Where the file shapes are written; removed at the end of the run.
inline const std::filesystem::path& scratch() {
  static const std::filesystem::path path = [] {
    const char* temporary = std::getenv("TMPDIR");
    std::string pattern =
        std::string(temporary != nullptr && *temporary != 0 ? temporary : "/tmp") + "/bench-outside-bytes-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return std::filesystem::path(pattern);
  }();
  return path;
}

inline std::string writeFile(const std::string& name, const std::string& bytes) {
  const std::string path = (scratch() / name).string();
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// ---- the readers, each one's shapes in its file here

std::vector<Shape> propertyListShapes();
std::vector<Shape> machOShapes();
std::vector<Shape> movieShapes();
std::vector<Shape> crashLogShapes();
std::vector<Shape> xpcWireShapes();
std::vector<Shape> debugAdapterShapes();
std::vector<Shape> imageSourceShapes();
std::vector<Shape> commandLineShapes();
std::vector<Shape> regularExpressionShapes();
std::vector<Shape> webMShapes();

// ---- the run

inline std::string benchmarkName(const Shape& shape, int scale) {
  return shape.reader + ": " + shape.name + (scale == 1 ? " @N" : " @10N");
}

// Times and measures the shapes of `readers`, in their order, and prints the table.
inline int run(int argc, char** argv, std::initializer_list<std::vector<Shape> (*)()> readers) {
  benchmark::Initialize(&argc, argv);
  // Every block stays in the heap, kept between reads. A block past the largest mapping threshold
  // (32 MiB) was mapped and faulted in anew at each read, so a 10N input paid the kernel's first
  // touch of its pages at every read while its N input reused warm ones: the ruler measured the
  // kernel, not the reader. Now both reuse what the first read faulted in.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
  std::vector<Shape> all;
  for (const auto reader : readers) std::ranges::move(reader(), std::back_inserter(all));
  std::map<std::string, std::string> inputs;
  for (const Shape& shape : all) {
    for (const int scale : {1, 10}) {
      const std::string name = benchmarkName(shape, scale);
      benchmark::RegisterBenchmark(name.c_str(),
                                   [&shape, &inputs, name, scale](benchmark::State& state) {
                                     auto [input, made] = inputs.try_emplace(name);
                                     if (made) input->second = shape.make(shape.n * static_cast<std::size_t>(scale));
                                     for (auto _ : state) shape.read(input->second);
                                   })
          ->Repetitions(5)
          ->ReportAggregatesOnly(true)
          ->MinTime(0.05)
          ->Unit(benchmark::kMillisecond);
    }
  }
  vn::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Processor time: the machine may be shared, and these readers work on one thread.
  auto& medians = reporter.cpuMicroseconds;
  const auto growth = [&](const Shape& shape) {
    const double small = medians[benchmarkName(shape, 1)];
    return small > 0 ? medians[benchmarkName(shape, 10)] / small : 0.0;
  };
  std::map<std::string, double> plainGrowth;
  for (const Shape& shape : all) {
    if (shape.name == kPlain) plainGrowth[shape.reader] = growth(shape);
  }
  // Memory and output: the median of three reads of each input, after the timed runs warmed what
  // a reader keeps for the process.
  const auto inputBytes = [](const std::string& input) -> std::size_t {
    std::error_code failed;
    if (input.starts_with(scratch().string())) {
      const auto size = std::filesystem::file_size(input, failed);
      if (!failed) return size;
    }
    return input.size();
  };
  struct Measured {
    std::size_t input = 0;
    Footprint use;
  };
  std::map<std::string, Measured> measured;
  for (const Shape& shape : all) {
    for (const int scale : {1, 10}) {
      const std::string name = benchmarkName(shape, scale);
      const auto input = inputs.find(name);
      if (input == inputs.end()) continue;
      std::vector<Footprint> reads;
      for (int i = 0; i < 3; ++i) reads.push_back(footprint(shape.read, input->second));
      std::sort(reads.begin(), reads.end(), [](const Footprint& a, const Footprint& b) { return a.peak < b.peak; });
      measured[name] = {inputBytes(input->second), reads[1]};
    }
  }
  const auto ratio = [](double small, double large) { return small > 0 ? large / small : 0.0; };
  const auto at = [&](const Shape& shape, int scale) { return measured[benchmarkName(shape, scale)]; };
  const auto memoryGrowth = [&](const Shape& shape) {
    return ratio(static_cast<double>(at(shape, 1).use.peak), static_cast<double>(at(shape, 10).use.peak));
  };
  const auto builtGrowth = [&](const Shape& shape) {
    return ratio(static_cast<double>(at(shape, 1).use.built), static_cast<double>(at(shape, 10).use.built));
  };
  // Per input byte at 10N, where a fixed cost weighs least.
  const auto perInputByte = [&](const Shape& shape) {
    const Measured large = at(shape, 10);
    return ratio(static_cast<double>(large.input), static_cast<double>(large.use.peak));
  };
  std::map<std::string, const Shape*> plainOf;
  for (const Shape& shape : all) {
    if (shape.name == kPlain) plainOf[shape.reader] = &shape;
  }
  const auto size = [](double bytes) {
    char out[32];
    if (bytes >= 1e9)
      std::snprintf(out, sizeof out, "%.1f GB", bytes / 1e9);
    else if (bytes >= 1e6)
      std::snprintf(out, sizeof out, "%.1f MB", bytes / 1e6);
    else if (bytes >= 1e3)
      std::snprintf(out, sizeof out, "%.1f KB", bytes / 1e3);
    else
      std::snprintf(out, sizeof out, "%.0f B", bytes);
    return std::string(out);
  };
  const auto perByte = [](double bytes) {
    char out[32];
    std::snprintf(out, sizeof out, bytes < 1 ? "%.3f" : "%.1f", bytes);
    return std::string(out);
  };
  std::printf(
      "\nmedians (ms) at N and 10N, and their ratio beside the plain input's (goal: no ratio above 12);\n"
      "under each, input, output built and memory held at once at N and 10N (goals: no ratio above 12, "
      "no more than 4x the plain input's bytes per input byte)\n");
  for (const Shape& shape : all) {
    if (shape.name == kPlain) continue;
    std::printf("%-18s %-42s N=%-9zu %10.3f %10.3f  growth x%.1f (plain x%.1f)\n", shape.reader.c_str(),
                shape.name.c_str(), shape.n, medians[benchmarkName(shape, 1)] / 1e3,
                medians[benchmarkName(shape, 10)] / 1e3, growth(shape), plainGrowth[shape.reader]);
    if (!measured.contains(benchmarkName(shape, 10))) continue;
    const Shape* plain = plainOf[shape.reader];
    const bool plainMeasured = plain != nullptr && measured.contains(benchmarkName(*plain, 10));
    const double plainMemory = plainMeasured ? memoryGrowth(*plain) : 0;
    const double plainPerByte = plainMeasured ? perInputByte(*plain) : 0;
    std::string output;
    if (at(shape, 10).use.built > 0) {
      output = ", built " + size(static_cast<double>(at(shape, 1).use.built)) + " " +
               size(static_cast<double>(at(shape, 10).use.built));
      char growthText[64];
      std::snprintf(growthText, sizeof growthText, " x%.1f (plain x%.1f)", builtGrowth(shape),
                    plainMeasured ? builtGrowth(*plain) : 0.0);
      output += growthText;
    }
    const bool over = memoryGrowth(shape) > 12 || builtGrowth(shape) > 12 ||
                      (plainPerByte > 0 && perInputByte(shape) > 4 * plainPerByte);
    std::printf("%-18s input %s %s%s, peak %s %s  memory x%.1f (plain x%.1f), %s B per input byte (plain %s)\n",
                over ? "  ** over a goal" : "", size(static_cast<double>(at(shape, 1).input)).c_str(),
                size(static_cast<double>(at(shape, 10).input)).c_str(), output.c_str(),
                size(static_cast<double>(at(shape, 1).use.peak)).c_str(),
                size(static_cast<double>(at(shape, 10).use.peak)).c_str(), memoryGrowth(shape), plainMemory,
                perByte(perInputByte(shape)).c_str(), perByte(plainPerByte).c_str());
  }
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(scratch(), ignored);
  return 0;
}

}  // namespace vn::bench::outside
