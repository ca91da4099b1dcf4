#include "VnVideoCore/Writers/WebMFileWriterError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

namespace {

std::string describe(const WebMFileWriterError::Case& errorCase) {
  using E = WebMFileWriterError;
  return std::visit(
      Overloaded{
          [](const E::UnsupportedCodec& c) {
            return "WebM recording supports H.264 and HEVC, not codec " + std::to_string(c.codecType);
          },
          [](const E::FailedToWrite& c) { return "Failed to write the WebM file: " + c.reason; },
          [](const E::MissingCodecConfiguration&) {
            return std::string("The first keyframe's format description has no codec configuration record");
          },
          [](const E::MissingFormatDescription&) { return std::string("A keyframe has no format description"); },
          [](const E::WriteAfterFinish&) { return std::string("The WebM file is already finished"); },
      },
      errorCase);
}

}  // namespace

WebMFileWriterError::WebMFileWriterError(Case errorCase) : Error(describe(errorCase)), case_(std::move(errorCase)) {}

WebMFileWriterError WebMFileWriterError::unsupportedCodec(std::uint32_t codecType) {
  return WebMFileWriterError(UnsupportedCodec{codecType});
}

WebMFileWriterError WebMFileWriterError::failedToWrite(std::string reason) {
  return WebMFileWriterError(FailedToWrite{std::move(reason)});
}

WebMFileWriterError WebMFileWriterError::missingCodecConfiguration() {
  return WebMFileWriterError(MissingCodecConfiguration{});
}

WebMFileWriterError WebMFileWriterError::missingFormatDescription() {
  return WebMFileWriterError(MissingFormatDescription{});
}

WebMFileWriterError WebMFileWriterError::writeAfterFinish() { return WebMFileWriterError(WriteAfterFinish{}); }

}  // namespace vn
