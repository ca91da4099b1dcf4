// Adds a chapter text track to a finished movie: the movie's video is copied sample for sample
// into a new file beside a text track that is the video's chapter list, and the new file takes
// the recorded one's place.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VnControlCore/Async/Clock.h"
#include "VnControlCore/Async/Task.h"
#include "VnControlCore/Logging/ControlCoreLogger.h"
#include "vnp/av/AssetReader.h"
#include "vnp/av/AssetWriter.h"
#include "vnp/cm/Time.h"

namespace vn {

class ChapterTrackMuxer {
 public:
  struct Marker {
    vnp::cm::Time time;  // on the recording's source clock; invalid before the first frame
    std::string text;
  };

  // A chapter as written: its start and length in 1/600 s from the session start.
  struct Entry {
    std::int64_t time = 0;
    std::int64_t duration = 0;
    std::string text;
    bool operator==(const Entry&) const = default;
  };

  // What the rewrite runs on: the movie reader and writer, and the clock of the stall limit, so
  // that tests can fake the files and stall without waiting.
  struct Platform {
    std::function<std::shared_ptr<vnp::av::AssetReader>(const std::string& path, vnp::fnd::ErrorRef* error)> makeReader;
    std::function<std::shared_ptr<vnp::av::AssetWriter>(const std::string& path, vnp::av::FileType fileType,
                                                        vnp::fnd::ErrorRef* error)>
        makeWriter;
    std::shared_ptr<const Clock> clock;
    static Platform system();
  };

  static constexpr std::int32_t kTimescale = 600;
  static constexpr std::chrono::seconds kStallLimit{10};
  static constexpr std::size_t kMaximumTextBytes = 65535;

  // Rewrites the movie at `path` with the markers as its chapters. When the chapter track cannot
  // be set up the movie stays as recorded and nothing is raised.
  static Task<void> addChapters(std::vector<Marker> markers, vnp::cm::Time sessionStart, vnp::cm::Time videoEnd,
                                std::string path, vnp::av::FileType fileType, Logger logger,
                                Platform platform = Platform::system());

  // The markers as chapters: one per 1/600 s (the later text wins), each lasting until the next.
  static std::vector<Entry> entries(const std::vector<Marker>& markers, vnp::cm::Time sessionStart,
                                    vnp::cm::Time videoEnd);
  // A chapter sample's bytes: the text's UTF-8 length, big-endian in 16 bits, then the text, cut
  // at the last whole character within 65,535 bytes.
  static std::vector<std::uint8_t> sampleBytes(const std::string& text);
  // The 59-byte QuickTime text sample description the chapter track is written with.
  static std::vector<std::uint8_t> textDescription();
};

}  // namespace vn
