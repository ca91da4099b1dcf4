// The error every frame writer raises.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"
#include "VnVideoCore/Commands/VideoStreamCodec.h"

namespace vn {

// `status` is the platform's status number of the failed call.
struct EncodedFrameWriterErrorCases {
  struct FailedToGetDataPointer {
    std::int64_t offset = 0;
    std::int32_t status = 0;
  };
  struct FailedToAccessBlockBufferData {
    std::int64_t offset = 0;
    std::int32_t status = 0;
  };
  struct FailedToReplaceBlockBufferData {
    std::int64_t offset = 0;
    std::int32_t status = 0;
  };
  struct FailedToGetParameterSetCount {
    VideoStreamCodec codec = VideoStreamCodec::h264;
    std::int32_t status = 0;
  };
  struct FailedToGetParameterSet {
    VideoStreamCodec codec = VideoStreamCodec::h264;
    std::int64_t index = 0;
    std::int32_t status = 0;
  };
  struct FailedToCopyBlockBufferData {
    std::int32_t status = 0;
  };
  struct MalformedNALUnitLength {
    std::int64_t offset = 0;
    std::int64_t length = 0;
    std::int64_t remaining = 0;
  };
  struct FailedToGetDataBuffer {};
  struct SampleBufferNotReady {};
  struct FailedToGetFormatDescription {};
  // A frame that would reach a stream without any bytes.
  struct EmptyFrame {};
  // A frame longer than its 32-bit length field can say.
  struct FrameTooLarge {
    std::int64_t length = 0;
  };
  // A picture size the container's 16-bit fields cannot hold.
  struct UnsupportedDimensions {
    std::int64_t width = 0;
    std::int64_t height = 0;
  };
  using Case = std::variant<FailedToGetDataPointer, FailedToAccessBlockBufferData, FailedToReplaceBlockBufferData,
                            FailedToGetParameterSetCount, FailedToGetParameterSet, FailedToCopyBlockBufferData,
                            MalformedNALUnitLength, FailedToGetDataBuffer, SampleBufferNotReady,
                            FailedToGetFormatDescription, EmptyFrame, FrameTooLarge, UnsupportedDimensions>;

  static std::string describe(const Case& value);
};

class EncodedFrameWriterError : public CaseError<EncodedFrameWriterErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace vn
