// Image sources over encoded bytes and image destinations into a growable buffer, for PNG, JPEG
// and TIFF (types by their uniform type identifiers).
//
// Decoding refuses images above kMaxDecodedSide pixels on a side or kMaxDecodedPixels in all, so
// that a header that lies, or a decompression bomb, never costs more memory than that. It also
// refuses an image larger than its bytes can make under its coding (a short file whose header
// claims a large size) before its pixels are allocated, and one whose decoding would cost more
// work than its bytes (a progressive JPEG of many scans): what a decode holds and does grows with
// the bytes it reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vnp/cg/Image.h"

namespace vnp::imageio {

inline constexpr std::uint32_t kMaxDecodedSide = 16384;
inline constexpr std::uint64_t kMaxDecodedPixels = 64ull * 1024 * 1024;

// What the header of an image says, read without decoding it.
struct ImageProperties {
  std::optional<std::int64_t> pixelWidth;
  std::optional<std::int64_t> pixelHeight;
};

class ImageSource {
 public:
  // A source over a copy of the bytes; the type is sniffed from the signature.
  static std::shared_ptr<ImageSource> createWithData(std::vector<std::uint8_t> bytes);

  // The uniform type, when the signature is one of the three.
  const std::optional<std::string>& type() const { return type_; }
  // 1 for a known type, else 0.
  std::size_t count() const { return type_ ? 1 : 0; }
  // Null for an index past the count; the sizes are absent when the header does not give them.
  std::optional<ImageProperties> copyPropertiesAtIndex(std::size_t index) const;
  // The decoded image, premultiplied BGRA; null on any failure or above the limits, with the reason
  // in `error` when one is given.
  cg::ImageRef createImageAtIndex(std::size_t index, std::string* error = nullptr) const;

 private:
  ImageSource() = default;
  std::vector<std::uint8_t> bytes_;
  std::optional<std::string> type_;
};

// Compression 1 in a TIFF dictionary means none; without a dictionary a TIFF is LZW-compressed.
inline constexpr int kTIFFCompressionNone = 1;

struct DestinationProperties {
  // JPEG: 0...1, mapped to the encoder's quality round(q × 100) clamped to 1...100; absent: 0.75.
  std::optional<double> lossyCompressionQuality;
  // TIFF: the compression scheme's number.
  std::optional<int> tiffCompression;
};

class ImageDestination {
 public:
  // Null for a type other than the three or a count other than 1.
  static std::shared_ptr<ImageDestination> createWithData(std::string_view type, std::size_t count);

  void addImage(cg::ImageRef image, DestinationProperties properties);
  // Encodes the image added; false when there is none or the encoder fails.
  bool finalize();
  const std::vector<std::uint8_t>& data() const { return data_; }

 private:
  ImageDestination() = default;
  std::string type_;
  cg::ImageRef image_;
  DestinationProperties properties_;
  std::vector<std::uint8_t> data_;
};

namespace testing {
// How many destinations this process has made.
std::uint64_t destinationsMade();
}  // namespace testing

}  // namespace vnp::imageio
