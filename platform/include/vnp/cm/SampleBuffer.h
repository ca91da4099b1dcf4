// One encoded or raw media sample: its data (a block buffer) or image (a pixel buffer), format
// description, timing and per-sample attachments.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "vnp/cf/Value.h"
#include "vnp/cm/BlockBuffer.h"
#include "vnp/cm/FormatDescription.h"
#include "vnp/cm/Time.h"

namespace vnp::cv {
class PixelBuffer;
}

namespace vnp::cm {

// Present (with any value) in a sample's attachment dictionary: the sample is not a sync sample.
inline constexpr const char* kSampleAttachmentKey_NotSync = "NotSync";

struct SampleTimingInfo {
  Time duration;
  Time presentationTimeStamp;
  Time decodeTimeStamp;
};

class SampleBuffer {
 public:
  // Timing takes zero entries, one for all samples, or one per sample; sizes likewise.
  static OSStatus create(std::shared_ptr<BlockBuffer> dataBuffer, bool dataReady,
                         std::shared_ptr<FormatDescription> formatDescription, std::size_t sampleCount,
                         const std::vector<SampleTimingInfo>& timing, const std::vector<std::size_t>& sizes,
                         std::shared_ptr<SampleBuffer>* out);
  static OSStatus createReady(std::shared_ptr<BlockBuffer> dataBuffer,
                              std::shared_ptr<FormatDescription> formatDescription, std::size_t sampleCount,
                              const std::vector<SampleTimingInfo>& timing, const std::vector<std::size_t>& sizes,
                              std::shared_ptr<SampleBuffer>* out);
  static OSStatus createReadyWithImageBuffer(std::shared_ptr<cv::PixelBuffer> imageBuffer,
                                             std::shared_ptr<FormatDescription> formatDescription,
                                             const SampleTimingInfo& timing, std::shared_ptr<SampleBuffer>* out);

  bool dataIsReady() const { return dataReady_; }
  const std::shared_ptr<BlockBuffer>& dataBuffer() const { return dataBuffer_; }
  const std::shared_ptr<FormatDescription>& formatDescription() const { return formatDescription_; }
  const std::shared_ptr<cv::PixelBuffer>& imageBuffer() const { return imageBuffer_; }
  std::size_t sampleCount() const { return sampleCount_; }
  // The first sample's times; invalid when the sample has no timing.
  Time presentationTimeStamp() const;
  Time duration() const;

  // One dictionary per sample. Absent until asked with createIfNecessary, which makes one empty
  // dictionary per sample; null when absent and not created. Callers change it in place.
  cf::Array* sampleAttachmentsArray(bool createIfNecessary);

 private:
  SampleBuffer() = default;

  std::shared_ptr<BlockBuffer> dataBuffer_;
  std::shared_ptr<FormatDescription> formatDescription_;
  std::shared_ptr<cv::PixelBuffer> imageBuffer_;
  bool dataReady_ = false;
  std::size_t sampleCount_ = 0;
  std::vector<SampleTimingInfo> timing_;
  std::vector<std::size_t> sizes_;
  std::optional<cf::Array> attachments_;
};

}  // namespace vnp::cm
