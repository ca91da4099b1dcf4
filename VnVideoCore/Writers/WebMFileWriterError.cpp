#include "VnVideoCore/Writers/WebMFileWriterError.h"

namespace vn {

WebMFileWriterError WebMFileWriterError::unsupportedCodec(std::uint32_t codecType) {
  WebMFileWriterError error(Case::unsupportedCodec,
                            "WebM recording supports H.264 and HEVC, not codec " + std::to_string(codecType));
  error.codecType_ = codecType;
  return error;
}

WebMFileWriterError WebMFileWriterError::failedToWrite(const std::string& underlying) {
  WebMFileWriterError error(Case::failedToWrite, "Failed to write the WebM file: " + underlying);
  error.underlying_ = underlying;
  return error;
}

WebMFileWriterError WebMFileWriterError::missingCodecConfiguration() {
  return WebMFileWriterError(Case::missingCodecConfiguration,
                             "The first keyframe's format description has no codec configuration record");
}

WebMFileWriterError WebMFileWriterError::missingFormatDescription() {
  return WebMFileWriterError(Case::missingFormatDescription, "A keyframe has no format description");
}

WebMFileWriterError WebMFileWriterError::writeAfterFinish() {
  return WebMFileWriterError(Case::writeAfterFinish, "The WebM file is already finished");
}

}  // namespace vn
