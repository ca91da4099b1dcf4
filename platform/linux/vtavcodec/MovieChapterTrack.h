// Gives a completed movie (moov last) a text track that is its video's chapter list. The text
// samples and a rewritten moov are appended and the old moov becomes free space, so that no video
// chunk offset moves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vnp::av {

struct TextTrackSample {
  std::vector<std::uint8_t> bytes;
  std::int64_t duration = 0;  // in the track's timescale
};

struct TextTrack {
  std::vector<std::uint8_t> sampleDescription;
  std::int32_t timescale = 600;
  std::string language = "und";
  std::int64_t startTime = 0;  // of the first sample, in the track's timescale
  std::vector<TextTrackSample> samples;
};

// Empty on success, else what went wrong.
std::string appendChapterTrack(const std::string& path, const TextTrack& track);

}  // namespace vnp::av
