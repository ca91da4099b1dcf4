// What the movie reader reads itself, beside the demuxer: the parameter sets of a track's avcC or
// hvcC record, and whether the file's top-level boxes are whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace vnp::av {

struct ParameterSets {
  std::vector<std::vector<std::uint8_t>> sets;
  int nalLength = 4;
};

// The sets of an avcC (H.264) or hvcC (HEVC) record; none when it is malformed or cut short.
std::optional<ParameterSets> avcCParameterSets(const std::uint8_t* bytes, std::size_t size);
std::optional<ParameterSets> hvcCParameterSets(const std::uint8_t* bytes, std::size_t size);

// A top-level box: where it starts, its whole length (header included) and its four-letter type.
struct TopLevelBox {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::string type;
};

// Walks the top-level boxes of the `size` bytes of `file`, handing each whole one to `visit`.
// Returns what is wrong with them, or empty when each is whole: libavformat reads a movie cut short
// as far as it goes and takes the cut for its end.
std::string walkTopLevelBoxes(std::istream& file, std::uint64_t size,
                              const std::function<void(const TopLevelBox&)>& visit);
std::string boxProblem(std::istream& file, std::uint64_t size);

}  // namespace vnp::av
