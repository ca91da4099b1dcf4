// The error every frame writer raises.
#pragma once

#include <cstdint>
#include <string>

#include "VnControlCore/Utility/Error.h"
#include "VnVideoCore/Commands/VideoStreamCodec.h"

namespace vn {

class EncodedFrameWriterError : public Error {
 public:
  enum class Case {
    failedToGetDataPointer,
    failedToAccessBlockBufferData,
    failedToReplaceBlockBufferData,
    failedToGetParameterSetCount,
    failedToGetParameterSet,
    failedToCopyBlockBufferData,
    malformedNALUnitLength,
    failedToGetDataBuffer,
    sampleBufferNotReady,
    failedToGetFormatDescription,
    // A frame that would reach a stream without any bytes.
    emptyFrame,
    // A frame longer than its 32-bit length field can say.
    frameTooLarge,
    // A picture size the container's 16-bit fields cannot hold.
    unsupportedDimensions,
  };

  static EncodedFrameWriterError failedToGetDataPointer(std::int64_t offset, std::int32_t status);
  static EncodedFrameWriterError failedToAccessBlockBufferData(std::int64_t offset, std::int32_t status);
  static EncodedFrameWriterError failedToReplaceBlockBufferData(std::int64_t offset, std::int32_t status);
  static EncodedFrameWriterError failedToGetParameterSetCount(VideoStreamCodec codec, std::int32_t status);
  static EncodedFrameWriterError failedToGetParameterSet(VideoStreamCodec codec, std::int64_t index,
                                                         std::int32_t status);
  static EncodedFrameWriterError failedToCopyBlockBufferData(std::int32_t status);
  static EncodedFrameWriterError malformedNALUnitLength(std::int64_t offset, std::int64_t length,
                                                        std::int64_t remaining);
  static EncodedFrameWriterError failedToGetDataBuffer();
  static EncodedFrameWriterError sampleBufferNotReady();
  static EncodedFrameWriterError failedToGetFormatDescription();
  static EncodedFrameWriterError emptyFrame();
  static EncodedFrameWriterError frameTooLarge(std::int64_t length);
  static EncodedFrameWriterError unsupportedDimensions(std::int64_t width, std::int64_t height);

  Case errorCase() const { return case_; }
  std::int64_t offset() const { return offset_; }
  std::int32_t status() const { return status_; }
  VideoStreamCodec codec() const { return codec_; }
  std::int64_t index() const { return index_; }
  std::int64_t length() const { return length_; }
  std::int64_t remaining() const { return remaining_; }

 private:
  EncodedFrameWriterError(Case errorCase, std::string description) : Error(std::move(description)), case_(errorCase) {}

  Case case_;
  std::int64_t offset_ = 0;
  std::int32_t status_ = 0;
  VideoStreamCodec codec_ = VideoStreamCodec::h264;
  std::int64_t index_ = 0;
  std::int64_t length_ = 0;
  std::int64_t remaining_ = 0;
};

}  // namespace vn
