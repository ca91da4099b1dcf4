// Compresses video-range 4:2:0 bi-planar frames to JPEG through libjpeg's raw-data input, one row
// group (16 luma rows) at a time: each group is expanded to full range and split into its planes in a
// small buffer that stays in cache, right before libjpeg reads it, so no full-range copy of the frame
// is written and read back. The DCT is TurboJPEG's; the quantisation is made for screens and the
// Huffman tables are learned from the frames themselves (HuffmanTables).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "HuffmanTables.h"
#include "vnp/cv/PixelBuffer.h"

namespace vnp::vt {

class PlanarJPEGCompressor {
 public:
  // Even sizes.
  PlanarJPEGCompressor(int width, int height);
  ~PlanarJPEGCompressor();
  PlanarJPEGCompressor(const PlanarJPEGCompressor&) = delete;
  PlanarJPEGCompressor& operator=(const PlanarJPEGCompressor&) = delete;

  // False when libjpeg failed or the image did not fit in the output; `size` is the image's length.
  bool compress(cv::PixelBuffer& frame, int quality, std::uint8_t* output, std::size_t capacity, std::size_t* size);

 private:
  struct Codec;

  // Rows of the group starting at the luma row, expanded and padded to whole blocks; rows past the
  // bottom repeat the last one, as TurboJPEG pads.
  void fillRowGroup(cv::PixelBuffer& frame, int firstRow);

  int width_;
  int height_;
  std::size_t paddedWidth_;
  std::unique_ptr<Codec> codec_;
  std::vector<std::uint8_t> luma_;
  std::vector<std::uint8_t> blue_;
  std::vector<std::uint8_t> red_;
  std::optional<HuffmanTables> huffmanTables_;
  int framesSinceLearning_ = 0;
};

}  // namespace vnp::vt
