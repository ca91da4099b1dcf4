// What the movie reader reads itself, beside the demuxer: the parameter sets of a track's avcC or
// hvcC record, and whether the file's top-level boxes are whole.
#pragma once

#include <cstddef>
#include <cstdint>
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
// that claims more than its size allows (boxes, or entries the demuxer makes room for) from one
// whose top-level boxes do not fit the file.
struct BoxesProblem {
  std::string text;
  bool tooMany = false;
};

// The demuxer costs about as much a box as a kilobyte of samples, so a movie may hold one box for
// each kilobyte, and a few thousand besides; a walk stops at the first box past that.
std::uint64_t topLevelBoxBudget(std::uint64_t size);

// Walks the top-level boxes of the `size` bytes of `file`, handing each whole one to `visit`. The
// headers are read from large chunks taken in file order, and a large box is stepped over with one
// seek, so the walk reads the file at most once whatever the boxes. libavformat reads a movie cut
// short as far as it goes and takes the cut for its end: the walk tells it.
BoxesProblem walkTopLevelBoxes(std::istream& file, std::uint64_t size,
                               const std::function<void(const TopLevelBox&)>& visit);
// The walk of every box the demuxer reads, at every level, before it reads any: the boxes of the
// whole tree share the budget, and every count the demuxer makes room for is held to the bytes
// that could back it (samples claimed without bytes of their own, once for each edit, and the
// bytes all samples are said to hold, to the bytes of media data).
BoxesProblem boxProblem(std::istream& file, std::uint64_t size);

}  // namespace vnp::av
