/*
 * Turns each writer failure into one sentence of text, by visiting the variant with one lambda per
 * case; a case added to the variant without a lambda here does not compile.
 */
#include "VnVideoCore/Writers/WebMFileWriterError.h"

#include <cstring>

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

std::string WebMFileWriterErrorCases::describe(const Case& errorCase) {
  using E = WebMFileWriterError;
  return std::visit(
      Overloaded{
          [](const E::UnsupportedCodec& c) {
            return "WebM recording supports H.264 and HEVC, not codec " + std::to_string(c.codecType);
          },
          [](const E::FailedToWrite& c) {
            // With action "write to", path /tmp/a.webm and ENOSPC this ends "Could not write to
            // /tmp/a.webm: No space left on device", so action must read on into the path.
            return "Failed to write the WebM file: Could not " + c.action + " " + c.path + ": " +
                   std::strerror(c.errorNumber);
          },
          [](const E::MissingCodecConfiguration&) {
            return std::string("The first keyframe's format description has no codec configuration record");
          },
          [](const E::MissingFormatDescription&) { return std::string("A keyframe has no format description"); },
          [](const E::WriteAfterFinish&) { return std::string("The WebM file is already finished"); },
      },
      errorCase);
}

}  // namespace vn
