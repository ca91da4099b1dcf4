// Writes a random sequence of video samples with the movie writer and reads it back with the
// movie reader: every sample the writer takes comes back with its bytes, times and sync flag, or
// the target aborts. The first byte picks the kind of movie and when its first sample starts;
// then each sample takes four bytes: the size of its NAL units, its duration, and whether it is a
// sync sample and how many units it holds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/support/MovieRoundTrip.h"
#include "tests/support/ScratchDirectory.h"

namespace {

constexpr std::size_t kMostSamples = 200;

void report(const vn::testing::MovieSampleRecord& wrote, const vn::testing::MovieSampleRecord& read, std::size_t i) {
  std::fprintf(stderr, "sample %zu: wrote %zu bytes at %lld for %lld%s, read %zu bytes at %lld for %lld%s\n", i,
               wrote.bytes.size(), static_cast<long long>(wrote.time), static_cast<long long>(wrote.duration),
               wrote.sync ? " (sync)" : "", read.bytes.size(), static_cast<long long>(read.time),
               static_cast<long long>(read.duration), read.sync ? " (sync)" : "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Removed when the run ends, as libFuzzer ends a run by exit.
  static const vn::testing::ScratchDirectory scratch("vn-fuzz-movie");
  static const std::string path = scratch / "movie";
  if (size < 1) return 0;
  const auto& recipes = vn::testing::kEveryMovie;
  const vn::testing::MovieRecipe& recipe = recipes[data[0] % std::size(recipes)];
  std::int64_t time = (data[0] / std::size(recipes)) * 1000;
  std::vector<vn::testing::MovieSampleRecord> samples;
  for (std::size_t at = 1; at + 4 <= size && samples.size() < kMostSamples; at += 4) {
    const std::size_t unitSize = 2 + ((data[at] << 8 | data[at + 1]) % 4000);
    const std::int64_t duration = 1 + data[at + 2] * 97;
    const bool sync = (data[at + 3] & 1) != 0;
    std::vector<std::vector<std::uint8_t>> units;
    for (int unit = 0; unit <= (data[at + 3] >> 1) % 3; ++unit) {
      units.push_back(
          vn::testing::movieNALUnit(recipe.hevc, sync, unitSize + unit, static_cast<std::uint32_t>(at * 31 + unit)));
    }
    samples.push_back({vn::testing::lengthPrefixed(units), time, duration, sync});
    time += duration;
  }
  // A movie without samples may be written without its track, which has nothing to read back.
  if (samples.empty()) return 0;
  // A movie the writer refuses is no movie to read back: it said why.
  if (!vn::testing::writeMovie(path, recipe, samples).empty()) return 0;
  const vn::testing::MovieReadBack read = vn::testing::readMovieBack(path);
  if (!read.error.empty()) {
    std::fprintf(stderr, "%s: %zu samples written, the reader says: %s\n", recipe.name, samples.size(),
                 read.error.c_str());
    __builtin_trap();
  }
  if (read.samples.size() != samples.size() || read.timescale != vn::testing::kMovieTicks) {
    std::fprintf(stderr, "%s: %zu samples written, %zu read at 1/%d\n", recipe.name, samples.size(),
                 read.samples.size(), read.timescale);
    __builtin_trap();
  }
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (read.samples[i] == samples[i]) continue;
    std::fprintf(stderr, "%s: ", recipe.name);
    report(samples[i], read.samples[i], i);
    __builtin_trap();
  }
  return 0;
}
