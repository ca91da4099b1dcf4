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

namespace vn::testing {

// A block buffer holding these ranges, one contiguous range each.
inline std::shared_ptr<vnp::cm::BlockBuffer> blockBuffer(const std::vector<Bytes>& ranges) {
  auto buffer = vnp::cm::BlockBuffer::createEmpty();
  for (const auto& range : ranges) buffer->appendMemoryBlock(range);
  return buffer;
}

struct SampleSpec {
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
inline std::shared_ptr<vnp::cm::SampleBuffer> sample(const SampleSpec& spec) {
  vnp::cm::SampleTimingInfo timing;
  timing.presentationTimeStamp = vnp::cm::Time::makeWithSeconds(spec.seconds, spec.timescale);
  if (spec.durationSeconds) timing.duration = vnp::cm::Time::makeWithSeconds(*spec.durationSeconds, spec.timescale);
  std::shared_ptr<vnp::cm::SampleBuffer> out;
  auto data = spec.hasDataBuffer ? blockBuffer(spec.ranges) : nullptr;
  std::size_t size = data ? data->dataLength() : 0;
  vnp::cm::SampleBuffer::create(data, spec.ready, spec.description, 1, {timing}, {size}, &out);
  if (!spec.keyFrame) {
    (*out->sampleAttachmentsArray(true))[0] = vnp::cf::Dict{{vnp::cm::kSampleAttachmentKey_NotSync, true}};
  }
  return out;
}

inline std::shared_ptr<vnp::cm::FormatDescription> jpegDescription(int width, int height) {
  return vnp::cm::FormatDescription::makeVideo(vnp::cm::kVideoCodecType_JPEG, {width, height});
}

}  // namespace vn::testing
