#include "VnSimulatorVideo/Writers/ChapterTrackMuxerError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {
namespace {

std::string describe(const ChapterTrackMuxerError::Case& value) {
  using E = ChapterTrackMuxerError;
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

}  // namespace

ChapterTrackMuxerError::ChapterTrackMuxerError(Case value) : Error(describe(value)), case_(std::move(value)) {}

ChapterTrackMuxerError ChapterTrackMuxerError::cannotWriteChapter(std::string detail) {
  return ChapterTrackMuxerError(CannotWriteChapter{std::move(detail)});
}
ChapterTrackMuxerError ChapterTrackMuxerError::cannotWriteVideo(std::string detail) {
  return ChapterTrackMuxerError(CannotWriteVideo{std::move(detail)});
}
ChapterTrackMuxerError ChapterTrackMuxerError::assetWriterFailedToFinish(std::string errorDescription) {
  return ChapterTrackMuxerError(AssetWriterFailedToFinish{std::move(errorDescription)});
}
ChapterTrackMuxerError ChapterTrackMuxerError::cannotAddVideoInput() {
  return ChapterTrackMuxerError(CannotAddVideoInput{});
}

}  // namespace vn
