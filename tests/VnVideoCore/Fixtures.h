// Small fakes shared by the video format tests: a sink that records each chunk, a logger that
// keeps its lines, and builders of encoded samples.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VnControlCore/Utility/ControlCoreLogger.h"
#include "VnControlCore/Utility/DataConsumer.h"
#include "vnp/cm/SampleBuffer.h"

namespace vn::testing {

class RecordingConsumer : public DataConsumer {
 public:
  struct Chunk {
    Bytes bytes;
    const std::uint8_t* pointer;
  };

  explicit RecordingConsumer(DataConsumption consumption = DataConsumption::synchronous())
      : consumption_(consumption) {}

  void consumeData(ByteView data) override { chunks.push_back({Bytes(data.begin(), data.end()), data.data()}); }
  void consumeEndOfFile() override { ++endOfFileCount; }
  DataConsumption consumption() const override { return consumption_; }

  Bytes all() const {
    Bytes out;
    for (const auto& chunk : chunks) out.insert(out.end(), chunk.bytes.begin(), chunk.bytes.end());
    return out;
  }

  std::vector<Chunk> chunks;
  int endOfFileCount = 0;

 private:
  DataConsumption consumption_;
};

class CapturingLogger : public ControlCoreLogger {
 public:
  std::shared_ptr<ControlCoreLogger> log(const std::string& message) override {
    lines->push_back(message);
    return shared_from_this();
  }
  std::shared_ptr<ControlCoreLogger> info() override { return shared_from_this(); }
  std::shared_ptr<ControlCoreLogger> debug() override { return shared_from_this(); }
  std::shared_ptr<ControlCoreLogger> error() override { return shared_from_this(); }
  std::shared_ptr<ControlCoreLogger> withName(const std::string&) override { return shared_from_this(); }
  std::shared_ptr<ControlCoreLogger> withDateFormatEnabled(bool) override { return shared_from_this(); }
  std::optional<std::string> name() const override { return std::nullopt; }
  ControlCoreLogLevel level() const override { return ControlCoreLogLevel::info; }

  std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
};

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
