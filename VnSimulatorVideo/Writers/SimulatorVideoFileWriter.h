// A recording written as a movie file: the encoder's H.264/HEVC samples go in unchanged, in
// fragments of 5 s, and chapter texts become a chapter track once the movie is finished.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "VnSimulatorVideo/Writers/ChapterTrackMuxer.h"
#include "VnSimulatorVideo/Writers/RecordingFileWriter.h"
#include "vnbase/threading/Mutex.h"
#include "vnp/av/AssetWriter.h"

namespace vn {

class SimulatorVideoFileWriter final : public RecordingFileWriter {
 public:
  using MakeAssetWriter = std::function<std::shared_ptr<vnp::av::AssetWriter>(
      const std::string& path, vnp::av::FileType fileType, vnp::fnd::ErrorRef* error)>;

  // Touches no file; the movie is created at the first sample.
  SimulatorVideoFileWriter(std::string filePath, vnp::av::FileType fileType, bool chaptersEnabled, Logger logger,
                           MakeAssetWriter makeAssetWriter = &vnp::av::AssetWriter::create,
                           ChapterTrackMuxer::Platform chapterPlatform = ChapterTrackMuxer::Platform::system());

  static vnp::cm::Time movieFragmentInterval();

  bool consume(vnp::cm::SampleBuffer& sample, ControlCoreLogger& logger) override;
  void writeTimedMetadata(const std::string& text, ControlCoreLogger& logger) override;
  std::optional<vnp::cm::Time> startPresentationTime() const override;
  bool carriesFrameSizeChanges() const override { return false; }
  // Fails when the movie could not be started, completed, or given its chapters.
  Task<void> finish() override;

  const std::string& outputPath() const { return outputPath_; }

 private:
  struct ChapterState {
    std::vector<ChapterTrackMuxer::Marker> pendingChapters;
    vnp::cm::Time firstPresentationTime = vnp::cm::Time::invalid();
    vnp::cm::Time lastPresentationTime = vnp::cm::Time::invalid();
  };

  // Creates the movie for the sample in hand; throws when it cannot.
  void startIfNeeded(vnp::cm::SampleBuffer& sample);

  std::string outputPath_;
  vnp::av::FileType fileType_;
  bool chaptersEnabled_;
  Logger logger_;
  MakeAssetWriter makeAssetWriter_;
  ChapterTrackMuxer::Platform chapterPlatform_;
  // Touched only by consume and, after the last sample, by finish.
  std::shared_ptr<vnp::av::AssetWriter> assetWriter_;
  std::shared_ptr<vnp::av::AssetWriterInput> input_;
  bool failed_ = false;
  // Why the movie could not be started: finish reports it rather than a recording that is not there.
  std::exception_ptr startFailure_;

  mutable vnbase::Mutex chaptersMutex_;
  ChapterState chapters_ VN_GUARDED_BY(chaptersMutex_);
  mutable vnbase::Mutex anchorMutex_;
  vnp::cm::Time anchor_ VN_GUARDED_BY(anchorMutex_) = vnp::cm::Time::invalid();
};

}  // namespace vn
