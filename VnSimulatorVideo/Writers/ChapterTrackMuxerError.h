// The failures of rewriting a movie with its chapter track.
#pragma once

#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

class ChapterTrackMuxerError : public Error {
 public:
  struct CannotWriteChapter {
    std::string detail;
  };
  struct CannotWriteVideo {
    std::string detail;
  };
  struct AssetWriterFailedToFinish {
    std::string errorDescription;
  };
  struct CannotAddVideoInput {};
  using Case = std::variant<CannotWriteChapter, CannotWriteVideo, AssetWriterFailedToFinish, CannotAddVideoInput>;

  explicit ChapterTrackMuxerError(Case value);

  static ChapterTrackMuxerError cannotWriteChapter(std::string detail);
  static ChapterTrackMuxerError cannotWriteVideo(std::string detail);
  static ChapterTrackMuxerError assetWriterFailedToFinish(std::string errorDescription);
  static ChapterTrackMuxerError cannotAddVideoInput();

  const Case& value() const { return case_; }

 private:
  Case case_;
};

}  // namespace vn
