// The movie reader's own reading of a movie's boxes: the video track's sample table, from the
// movie box or from fragments, and the parameter sets of its avcC or hvcC record; and the walk of
// the top-level boxes the chapter track's rewrite reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <istream>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vnp::av {

struct ParameterSets {
  std::vector<std::vector<std::uint8_t>> sets;
  int nalLength = 4;
};

// The sets of an avcC (H.264) or hvcC (HEVC) record; none when it is malformed or cut short.
std::optional<ParameterSets> avcCParameterSets(std::span<const std::uint8_t> record);
std::optional<ParameterSets> hvcCParameterSets(std::span<const std::uint8_t> record);

// A top-level box: where it starts, its whole length (header included) and its four-letter type.
struct TopLevelBox {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::string type;
};

// What is wrong with a movie's boxes, in `text` (empty when each is whole). `tooMany` tells a movie
// that claims more than its size allows from one whose boxes do not fit the file.
struct BoxesProblem {
  std::string text;
  bool tooMany = false;
};

// A movie may hold one box for each kilobyte, and a few thousand besides; a walk stops at the
// first box past that.
std::uint64_t topLevelBoxBudget(std::uint64_t size);

// Walks the top-level boxes of the `size` bytes of `file`, handing each whole one to `visit`. The
// headers are read from large chunks taken in file order, and a large box is stepped over with one
// seek, so the walk reads the file at most once whatever the boxes. A box cut short by the end of
// the file is a problem, not the file's end.
BoxesProblem walkTopLevelBoxes(std::istream& file, std::uint64_t size,
                               const std::function<void(const TopLevelBox&)>& visit);

// One sample of the video track: where its bytes are, and its times in the track's timescale,
// edits applied.
struct MovieSample {
  std::uint64_t offset = 0;
  std::uint32_t size = 0;
  std::uint32_t duration = 0;
  std::int64_t decodeTime = 0;
  std::int32_t compositionOffset = 0;  // presentation time less decode time
  bool sync = true;

  std::int64_t presentationTime() const { return decodeTime + compositionOffset; }
  bool operator==(const MovieSample&) const = default;
};

// Samples that follow one another evenly: `count` of them, each as large and as long as the first,
// its bytes and its decode time starting where the one before ends, with the first's composition
// offset and sync flag. Many equal samples, which a few bytes of a table can describe, cost one
// entry.
struct MovieSampleRun {
  MovieSample first;
  std::uint64_t count = 1;

  // The run's sample at `index`, or at `count` the one that would continue it.
  MovieSample at(std::uint64_t index) const {
    MovieSample sample = first;
    sample.offset += index * first.size;
    sample.decodeTime =
        static_cast<std::int64_t>(static_cast<std::uint64_t>(first.decodeTime) + index * first.duration);
    return sample;
  }
};

// The first H.264 or HEVC video track of a movie, its samples in decode order as runs.
struct VideoTrackTable {
  bool hevc = false;
  std::vector<std::uint8_t> record;  // its avcC or hvcC
  ParameterSets parameterSets;
  std::int32_t timescale = 0;
  // Grown a block at a time, so that a long table never holds a copy of itself while it grows.
  std::deque<MovieSampleRun> runs;
};

struct MovieTable {
  std::optional<VideoTrackTable> video;  // none when the movie has no such track
  BoxesProblem problem;                  // the movie is refused when its text is not empty
};

// Reads the `size` bytes of `file` as a movie: the top-level movie box, then each fragment. Every
// box visited counts against the box budget; a table's entries are read before they are kept, and
// the samples and the record may claim together no more than the `dataBytes` the file really holds
// (its holes excluded), a sample as many as a NAL unit behind its length at least. Boxes the table
// does not need are stepped over. What the table holds grows with the entries of the file's tables,
// not with the samples they describe.
MovieTable readMovie(std::istream& file, std::uint64_t size, std::uint64_t dataBytes);

}  // namespace vnp::av
