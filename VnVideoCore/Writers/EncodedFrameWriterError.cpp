#include "VnVideoCore/Writers/EncodedFrameWriterError.h"

namespace vn {
namespace {

std::string codecName(VideoStreamCodec codec) { return codec == VideoStreamCodec::h264 ? "H264" : "HEVC"; }

}  // namespace

EncodedFrameWriterError EncodedFrameWriterError::failedToGetDataPointer(std::int64_t offset, std::int32_t status) {
  EncodedFrameWriterError error(Case::failedToGetDataPointer, "Failed to get Data Pointer at offset " +
                                                                  std::to_string(offset) + ": " +
                                                                  std::to_string(status));
  error.offset_ = offset;
  error.status_ = status;
  return error;
}

EncodedFrameWriterError EncodedFrameWriterError::failedToAccessBlockBufferData(std::int64_t offset,
                                                                               std::int32_t status) {
  EncodedFrameWriterError error(Case::failedToAccessBlockBufferData,
                                "Failed to access block buffer data at offset " + std::to_string(offset) + ": " +
                                    std::to_string(status));
  error.offset_ = offset;
  error.status_ = status;
  return error;
}

EncodedFrameWriterError EncodedFrameWriterError::failedToReplaceBlockBufferData(std::int64_t offset,
                                                                                std::int32_t status) {
  EncodedFrameWriterError error(Case::failedToReplaceBlockBufferData,
                                "Failed to replace block buffer data at offset " + std::to_string(offset) + ": " +
                                    std::to_string(status));
  error.offset_ = offset;
  error.status_ = status;
  return error;
}

EncodedFrameWriterError EncodedFrameWriterError::failedToGetParameterSetCount(VideoStreamCodec codec,
                                                                              std::int32_t status) {
  EncodedFrameWriterError error(Case::failedToGetParameterSetCount,
                                "Failed to get " + codecName(codec) + " parameter set count " + std::to_string(status));
  error.codec_ = codec;
  error.status_ = status;
  return error;
}

EncodedFrameWriterError EncodedFrameWriterError::failedToGetParameterSet(VideoStreamCodec codec, std::int64_t index,
                                                                         std::int32_t status) {
  EncodedFrameWriterError error(Case::failedToGetParameterSet, "Failed to get " + codecName(codec) +
                                                                   " parameter set at index " + std::to_string(index) +
                                                                   ": " + std::to_string(status));
  error.codec_ = codec;
  error.index_ = index;
  error.status_ = status;
  return error;
}

EncodedFrameWriterError EncodedFrameWriterError::failedToCopyBlockBufferData(std::int32_t status) {
  EncodedFrameWriterError error(Case::failedToCopyBlockBufferData,
                                "Failed to copy block buffer data: " + std::to_string(status));
  error.status_ = status;
  return error;
}

EncodedFrameWriterError EncodedFrameWriterError::malformedNALUnitLength(std::int64_t offset, std::int64_t length,
                                                                        std::int64_t remaining) {
  EncodedFrameWriterError error(Case::malformedNALUnitLength,
                                "Malformed AVCC length prefix at offset " + std::to_string(offset) + ": claims " +
                                    std::to_string(length) + " bytes with " + std::to_string(remaining) +
                                    " remaining");
  error.offset_ = offset;
  error.length_ = length;
  error.remaining_ = remaining;
  return error;
}

EncodedFrameWriterError EncodedFrameWriterError::failedToGetDataBuffer() {
  return EncodedFrameWriterError(Case::failedToGetDataBuffer, "Failed to get data buffer");
}

EncodedFrameWriterError EncodedFrameWriterError::sampleBufferNotReady() {
  return EncodedFrameWriterError(Case::sampleBufferNotReady, "Sample Buffer is not ready");
}

EncodedFrameWriterError EncodedFrameWriterError::failedToGetFormatDescription() {
  return EncodedFrameWriterError(Case::failedToGetFormatDescription, "Failed to get format description");
}

EncodedFrameWriterError EncodedFrameWriterError::emptyFrame() {
  return EncodedFrameWriterError(Case::emptyFrame, "The sample holds no frame bytes");
}

EncodedFrameWriterError EncodedFrameWriterError::frameTooLarge(std::int64_t length) {
  EncodedFrameWriterError error(Case::frameTooLarge, "A frame of " + std::to_string(length) +
                                                         " bytes is too large for its 32-bit length field");
  error.length_ = length;
  return error;
}

EncodedFrameWriterError EncodedFrameWriterError::unsupportedDimensions(std::int64_t width, std::int64_t height) {
  return EncodedFrameWriterError(Case::unsupportedDimensions, "Cannot describe a picture of " + std::to_string(width) +
                                                                  " x " + std::to_string(height) + " pixels");
}

}  // namespace vn
