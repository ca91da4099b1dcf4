/*
 * Turns a failed chapter rewrite into its message, the case's fixed text followed by any detail it
 * carries.
 */
#include "VnSimulatorVideo/Writers/ChapterTrackMuxerError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

std::string ChapterTrackMuxerErrorCases::describe(const Case& value) {
  using E = ChapterTrackMuxerError;
  // Each alternative has its own lambda, so a case added to the variant does not compile until it
  // has a text here.
  return std::visit(
      Overloaded{
          [](const E::CannotWriteChapter& c) { return "Cannot write chapter: " + c.detail; },
          [](const E::CannotWriteVideo& c) { return "Cannot write video: " + c.detail; },
          [](const E::AssetWriterFailedToFinish& c) {
            return "AVAssetWriter failed to finish writing: " + c.errorDescription;
          },
          [](const E::CannotAddVideoInput&) { return std::string("AVAssetWriter cannot add the video input"); },
      },
      value);
}

}  // namespace vn
