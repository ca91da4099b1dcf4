// Compresses 4:2:0 frames to JPEG through libjpeg's raw-data input, one row group (16 luma rows) at a
// time: each group is made in a small buffer that stays in cache, right before libjpeg reads it, so
// no full-range copy of the frame is written and read back. A group comes from a video-range
// bi-planar frame, expanded to full range and split into its planes, or straight from BGRA pixels
// whose conversion was left for the encoder. The DCT is TurboJPEG's; the quantisation is made for
// screens and the Huffman tables are learned from the frames themselves (HuffmanTables).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "HuffmanTables.h"
#include "platform/linux/cv/PendingConversion.h"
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
  // The conversion's pixels as its '420v' buffer of this size shows them, read once.
  bool compress(const cv::PendingConversion& conversion, int quality, std::uint8_t* output, std::size_t capacity,
                std::size_t* size);

 private:
  struct Codec;

  template <typename FillRowGroup>
  bool compressRowGroups(int quality, std::uint8_t* output, std::size_t capacity, std::size_t* size,
                         FillRowGroup fillRowGroup);

  // Rows of the group starting at the luma row, in full range and padded to whole blocks; rows past
  // the bottom repeat the last one, as TurboJPEG pads.
  void fillRowGroup(cv::PixelBuffer& frame, int firstRow);
  void fillRowGroup(const cv::PendingConversion& conversion, int firstRow);
  // Repeats each row's last column out to whole blocks.
  void padRowGroup(std::size_t width);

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
