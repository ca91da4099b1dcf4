// Box builders of the fragmented MP4 stream (ISO base media file format), big-endian throughout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "VnControlCore/Utility/DataConsumer.h"
#include "VnVideoCore/Commands/VideoStreamCodec.h"
#include "vnp/cm/FormatDescription.h"

namespace vn::FMP4 {

inline constexpr std::uint32_t kTimescale = 90000;
inline constexpr const char* kChapterScheme = "urn:plinth:chapter";

class BoxWriter {
 public:
  // Writes a size placeholder and the type; returns where the box starts, for end().
  std::size_t begin(const char (&type)[5]);
  std::size_t beginFull(const char (&type)[5], std::uint8_t version, std::uint32_t flags);
  // Fills in the size of the box that starts at `start`.
  void end(std::size_t start);

  void u8(std::uint8_t value) { bytes_.push_back(value); }
  void u16(std::uint16_t value);
  void u32(std::uint32_t value);
  void u64(std::uint64_t value);
  void fourCC(const char (&code)[5]);
  void zeros(std::size_t count) { bytes_.insert(bytes_.end(), count, 0); }
  void append(ByteView bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
  // Overwrites 4 bytes at `offset` with a big-endian value.
  void write32(std::uint32_t value, std::size_t offset);

  const Bytes& bytes() const { return bytes_; }
  Bytes take() { return std::move(bytes_); }

 private:
  Bytes bytes_;
};

Bytes ftypBox(VideoStreamCodec codec);
// Width and height must fit 16 bits.
Bytes moovBox(const vnp::cm::FormatDescription& description, VideoStreamCodec codec, std::uint16_t width,
              std::uint16_t height);
// The avcC or hvcC record: the description's own atom when it has one, else built from its
// parameter sets; none when neither gives one.
std::optional<Bytes> codecConfigurationRecord(const vnp::cm::FormatDescription& description, VideoStreamCodec codec);
// moof and the mdat header of a one-sample fragment.
Bytes fragmentHeader(std::uint32_t sequenceNumber, std::uint64_t baseDecodeTime, std::uint32_t duration,
                     std::uint32_t sampleSize, bool isKeyFrame);
// An event message carrying one chapter text.
Bytes emsgBox(std::uint64_t presentationTime90k, const std::string& text);

}  // namespace vn::FMP4
