// The failures of rewriting a movie with its chapter track.
#pragma once

#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

struct ChapterTrackMuxerErrorCases {
  // The writer refused a chapter sample; the detail is the writer's error.
  struct CannotWriteChapter {
    std::string detail;
  };
  // Covers more than refused frames: a reader or writer that cannot be made or started, a missing
  // video track, a failed read and a stall.
  struct CannotWriteVideo {
    std::string detail;
  };
  struct AssetWriterFailedToFinish {
    std::string errorDescription;
  };
  struct CannotAddVideoInput {};
  using Case = std::variant<CannotWriteChapter, CannotWriteVideo, AssetWriterFailedToFinish, CannotAddVideoInput>;

  static std::string describe(const Case& value);
};

class ChapterTrackMuxerError : public CaseError<ChapterTrackMuxerErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace vn
