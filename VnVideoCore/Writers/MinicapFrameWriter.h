// The minicap stream: a 24-byte little-endian banner once, then each JPEG behind its 32-bit
// little-endian length.
#pragma once

#include <array>
#include <cstdint>

#include "VnVideoCore/Writers/EncodedFrameWriter.h"

namespace vn {

class MinicapFrameWriter : public EncodedFrameWriter {
 public:
  MinicapFrameWriter() = default;

  // One frame, its length and the JPEG's bytes in one gathered write; the first frame carries the
  // banner, sized from its format description, in the same write. Until a banner has been
  // written a sample without a format description is refused, so a stream never starts with a
  // frame, and a first frame that fails leaves the banner for the next.
  void write(vnp::cm::SampleBuffer& sample, DataConsumer& consumer, ControlCoreLogger& logger) override;
  // One frame of the given bytes; never a banner.
  void write(vnp::cm::BlockBuffer& buffer, DataConsumer& consumer, ControlCoreLogger& logger);
  // The banner alone, in one write.
  void writeHeader(std::uint32_t width, std::uint32_t height, DataConsumer& consumer, ControlCoreLogger& logger);
  // The banner bytes of a writing process and a display size.
  static std::array<std::uint8_t, 24> banner(std::uint32_t processID, std::uint32_t width, std::uint32_t height);

  bool hasWrittenHeader() const { return hasWrittenHeader_; }

 private:
  // Checks the frame and gathers its pieces before the one write, so a failure writes nothing.
  void writeFrame(vnp::cm::BlockBuffer& buffer, ByteView header, DataConsumer& consumer);

  bool hasWrittenHeader_ = false;
};

}  // namespace vn
