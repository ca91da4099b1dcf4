// The Huffman tables of a stream of JPEG images, learned from one frame and reused for the frames
// after it. libjpeg's optimal tables fit the frame they were built for better than the standard
// ones fit any screen, but building them takes a second pass over the frame's coefficients, which
// doubles its cost; a screen's next frames code their coefficients much as it did, so tables learned
// from one serve them nearly as well at no extra cost. Learned tables are completed so that every
// symbol a baseline image can hold has a code, whatever the later frames show.
#pragma once

#include <array>
#include <cstdint>

struct jpeg_compress_struct;

namespace vnp::vt {

class HuffmanTables {
 public:
  // The tables libjpeg left in `info` after compressing a frame with optimal coding.
  static HuffmanTables learnedFrom(const jpeg_compress_struct& info);

  // Puts the tables in place of the standard ones, after jpeg_set_defaults.
  void applyTo(jpeg_compress_struct& info) const;

 private:
  // One table as a JPEG image carries it: the number of codes of each length from 1 to 16 (index 0
  // unused), then the symbols in code order.
  struct Table {
    std::array<std::uint8_t, 17> bits{};
    std::array<std::uint8_t, 256> values{};
  };

  // Luma's and chroma's.
  std::array<Table, 2> dc_;
  std::array<Table, 2> ac_;
};

}  // namespace vnp::vt
