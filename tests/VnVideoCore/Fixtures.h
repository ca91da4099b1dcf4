// Builders of encoded samples shared by the video format tests, with the shared recording sink
// and logger.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/RecordingConsumer.h"
#include "tests/support/RecordingLogger.h"
#include "vnp/cm/SampleBuffer.h"
#include "vnp/cv/PixelBuffer.h"

namespace vn::testing {

// A block buffer holding these ranges, one contiguous range each.
inline std::shared_ptr<vnp::cm::BlockBuffer> blockBuffer(const std::vector<Bytes>& ranges) {
  auto buffer = vnp::cm::BlockBuffer::createEmpty();
  for (const auto& range : ranges) buffer->appendMemoryBlock(range);
  return buffer;
}

struct SampleParts {
  std::vector<Bytes> ranges;
  bool hasDataBuffer = true;
  std::shared_ptr<vnp::cm::FormatDescription> description;
  bool keyFrame = true;
  double seconds = 0;
  std::optional<double> durationSeconds;
  std::int32_t timescale = 1000000000;
  bool ready = true;
};

// A sample as an encoder delivers it; non-key frames carry NotSync in their attachments.
inline std::shared_ptr<vnp::cm::SampleBuffer> sample(const SampleParts& parts) {
  vnp::cm::SampleTimingInfo timing;
  timing.presentationTimeStamp = vnp::cm::Time::makeWithSeconds(parts.seconds, parts.timescale);
  if (parts.durationSeconds) timing.duration = vnp::cm::Time::makeWithSeconds(*parts.durationSeconds, parts.timescale);
  std::shared_ptr<vnp::cm::SampleBuffer> out;
  auto data = parts.hasDataBuffer ? blockBuffer(parts.ranges) : nullptr;
  std::size_t size = data ? data->dataLength() : 0;
  vnp::cm::SampleBuffer::create(data, parts.ready, parts.description, 1, {timing}, {size}, &out);
  if (!parts.keyFrame) {
    (*out->sampleAttachmentsArray(true))[0] = vnp::cf::Dict{{vnp::cm::kSampleAttachmentKey_NotSync, true}};
  }
  return out;
}

inline std::shared_ptr<vnp::cm::FormatDescription> jpegDescription(int width, int height) {
  return vnp::cm::FormatDescription::makeVideo(vnp::cm::kVideoCodecType_JPEG, {width, height});
}

// A BGRA picture whose gradient moves with `index`, so that predicted frames have something to
// predict.
inline std::shared_ptr<vnp::cv::PixelBuffer> movingGradient(int width, int height, int index) {
  std::shared_ptr<vnp::cv::PixelBuffer> buffer;
  vnp::cv::PixelBuffer::create(width, height, vnp::cv::kPixelFormatType_32BGRA, nullptr, &buffer);
  buffer->lockBaseAddress(0);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = buffer->baseAddress() + y * buffer->bytesPerRow();
    for (int x = 0; x < width; ++x) {
      row[x * 4] = static_cast<std::uint8_t>((x + index * 4) % 256);
      row[x * 4 + 1] = static_cast<std::uint8_t>(y * 2);
      row[x * 4 + 2] = static_cast<std::uint8_t>(((x / 16 + y / 16) % 2) * 200);
      row[x * 4 + 3] = 255;
    }
  }
  buffer->unlockBaseAddress(0);
  return buffer;
}

}  // namespace vn::testing
