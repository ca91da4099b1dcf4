// Feeds arbitrary bytes to what the movie reader reads itself: the first byte picks the avcC or
// hvcC record or the walk of a movie's boxes; the rest is what it reads. Every set it gives lies
// within the record; the walk ends, each sample it keeps lies within the file, the samples claim
// no more than the file's bytes, and it holds no more than a few times the bytes it reads.
#include <cstddef>
#include <cstdint>
#include <span>
#include <sstream>
#include <string>

#include "fuzz/Amplification.h"
#include "platform/linux/vtavcodec/MovieBoxes.h"

namespace {

// The parameter sets are copies of the record's bytes; the walk keeps a record, the chunks it
// reads the file through, and a run of its table for each three bytes of the file at most (what a
// sample that starts a run pays at least).
constexpr vn::fuzz::Allowance kAllowance{.held = sizeof(vnp::av::MovieSampleRun), .built = 1};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  const std::size_t length = bytes.size();
  std::istringstream file(std::string(bytes.begin(), bytes.end()));
  const vn::fuzz::Amplification bound(length, kAllowance);
  switch (data[0] % 3) {
    case 0:
    case 1: {
      const auto sets = data[0] % 3 == 0 ? vnp::av::avcCParameterSets(bytes) : vnp::av::hvcCParameterSets(bytes);
      if (!sets) return 0;
      std::size_t total = 0;
      for (const auto& set : sets->sets) total += set.size() + 2;
      if (total > length || sets->nalLength < 1 || sets->nalLength > 4) __builtin_trap();
      bound.built(total);
      break;
    }
    default: {
      const vnp::av::MovieTable table = vnp::av::readMovie(file, length, length);
      if (!table.video) return 0;
      std::uint64_t claimed = table.video->record.size();
      for (const vnp::av::MovieSampleRun& run : table.video->runs) {
        // The run's samples lie one after the other from its first to its last.
        const vnp::av::MovieSample last = run.at(run.count - 1);
        if (run.count == 0 || last.offset < run.first.offset || last.offset > length ||
            last.size > length - last.offset) {
          __builtin_trap();
        }
        claimed += run.count * std::max<std::uint64_t>(run.first.size, table.video->parameterSets.nalLength + 1);
      }
      if (claimed > length) __builtin_trap();
    }
  }
  return 0;
}
