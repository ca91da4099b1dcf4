#include "VnVideoCore/Writers/EncodedFrameWriterError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

namespace {

std::string describe(const EncodedFrameWriterError::Case& errorCase) {
  using E = EncodedFrameWriterError;
  using std::to_string;
  return std::visit(
      Overloaded{
          [](const E::FailedToGetDataPointer& c) {
            return "Failed to get Data Pointer at offset " + to_string(c.offset) + ": " + to_string(c.status);
          },
          [](const E::FailedToAccessBlockBufferData& c) {
            return "Failed to access block buffer data at offset " + to_string(c.offset) + ": " + to_string(c.status);
          },
          [](const E::FailedToReplaceBlockBufferData& c) {
            return "Failed to replace block buffer data at offset " + to_string(c.offset) + ": " + to_string(c.status);
          },
          [](const E::FailedToGetParameterSetCount& c) {
            return "Failed to get " + codecName(c.codec) + " parameter set count " + to_string(c.status);
          },
          [](const E::FailedToGetParameterSet& c) {
            return "Failed to get " + codecName(c.codec) + " parameter set at index " + to_string(c.index) + ": " +
                   to_string(c.status);
          },
          [](const E::FailedToCopyBlockBufferData& c) {
            return "Failed to copy block buffer data: " + to_string(c.status);
          },
          [](const E::MalformedNALUnitLength& c) {
            return "Malformed AVCC length prefix at offset " + to_string(c.offset) + ": claims " + to_string(c.length) +
                   " bytes with " + to_string(c.remaining) + " remaining";
          },
          [](const E::FailedToGetDataBuffer&) { return std::string("Failed to get data buffer"); },
          [](const E::SampleBufferNotReady&) { return std::string("Sample Buffer is not ready"); },
          [](const E::FailedToGetFormatDescription&) { return std::string("Failed to get format description"); },
          [](const E::EmptyFrame&) { return std::string("The sample holds no frame bytes"); },
          [](const E::FrameTooLarge& c) {
            return "A frame of " + to_string(c.length) + " bytes is too large for its 32-bit length field";
          },
          [](const E::UnsupportedDimensions& c) {
            return "Cannot describe a picture of " + to_string(c.width) + " x " + to_string(c.height) + " pixels";
          },
      },
      errorCase);
}

}  // namespace

EncodedFrameWriterError::EncodedFrameWriterError(Case errorCase)
    : Error(describe(errorCase)), case_(std::move(errorCase)) {}

EncodedFrameWriterError EncodedFrameWriterError::failedToGetDataPointer(std::int64_t offset, std::int32_t status) {
  return EncodedFrameWriterError(FailedToGetDataPointer{offset, status});
}

EncodedFrameWriterError EncodedFrameWriterError::failedToAccessBlockBufferData(std::int64_t offset,
                                                                               std::int32_t status) {
  return EncodedFrameWriterError(FailedToAccessBlockBufferData{offset, status});
}

EncodedFrameWriterError EncodedFrameWriterError::failedToReplaceBlockBufferData(std::int64_t offset,
                                                                                std::int32_t status) {
  return EncodedFrameWriterError(FailedToReplaceBlockBufferData{offset, status});
}

EncodedFrameWriterError EncodedFrameWriterError::failedToGetParameterSetCount(VideoStreamCodec codec,
                                                                              std::int32_t status) {
  return EncodedFrameWriterError(FailedToGetParameterSetCount{codec, status});
}

EncodedFrameWriterError EncodedFrameWriterError::failedToGetParameterSet(VideoStreamCodec codec, std::int64_t index,
                                                                         std::int32_t status) {
  return EncodedFrameWriterError(FailedToGetParameterSet{codec, index, status});
}

EncodedFrameWriterError EncodedFrameWriterError::failedToCopyBlockBufferData(std::int32_t status) {
  return EncodedFrameWriterError(FailedToCopyBlockBufferData{status});
}

EncodedFrameWriterError EncodedFrameWriterError::malformedNALUnitLength(std::int64_t offset, std::int64_t length,
                                                                        std::int64_t remaining) {
  return EncodedFrameWriterError(MalformedNALUnitLength{offset, length, remaining});
}

EncodedFrameWriterError EncodedFrameWriterError::failedToGetDataBuffer() {
  return EncodedFrameWriterError(FailedToGetDataBuffer{});
}

EncodedFrameWriterError EncodedFrameWriterError::sampleBufferNotReady() {
  return EncodedFrameWriterError(SampleBufferNotReady{});
}

EncodedFrameWriterError EncodedFrameWriterError::failedToGetFormatDescription() {
  return EncodedFrameWriterError(FailedToGetFormatDescription{});
}

EncodedFrameWriterError EncodedFrameWriterError::emptyFrame() { return EncodedFrameWriterError(EmptyFrame{}); }

EncodedFrameWriterError EncodedFrameWriterError::frameTooLarge(std::int64_t length) {
  return EncodedFrameWriterError(FrameTooLarge{length});
}

EncodedFrameWriterError EncodedFrameWriterError::unsupportedDimensions(std::int64_t width, std::int64_t height) {
  return EncodedFrameWriterError(UnsupportedDimensions{width, height});
}

}  // namespace vn
