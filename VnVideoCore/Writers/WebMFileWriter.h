// Records encoded H.264 or HEVC samples into a WebM file as they come, from the first key frame
// on; finishing adds cues and chapters and fills in the size, duration and seek head reserved near
// the start. Not safe for concurrent use: one caller writes frames and then finishes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "VnVideoCore/Commands/VideoStreamCodec.h"
#include "VnVideoCore/Writers/WebM.h"
#include "VnVideoCore/Writers/WebMFileWriterError.h"
#include "vnp/cm/SampleBuffer.h"
#include "vnp/posix/Descriptor.h"

namespace vn {

class WebMFileWriter {
 public:
  struct Chapter {
    std::string title;
    vnp::cm::Time time;  // on the samples' clock
  };

  explicit WebMFileWriter(std::filesystem::path fileURL);
  ~WebMFileWriter();
  WebMFileWriter(const WebMFileWriter&) = delete;
  WebMFileWriter& operator=(const WebMFileWriter&) = delete;

  // True when the frame was added, false when it was skipped (before the first key frame). A cluster
  // that could not be written fails this call and is reported again by finish.
  bool write(vnp::cm::SampleBuffer& sample);
  // Completes the file; without a key frame ever written (or a second time) it does nothing.
  void finish(const std::vector<Chapter>& chapters = {});

  const std::optional<vnp::cm::Time>& startPresentationTime() const { return startPresentationTime_; }

 private:
  enum class State { waitingForKeyFrame, writing, finished };
  struct PendingCluster {
    std::uint64_t timestamp = 0;
    bool startsWithKeyFrame = false;
    std::vector<Bytes> blocks;
  };

  void open(vnp::cm::SampleBuffer& sample);
  void flushCluster();
  // Appends at the end; on failure the file is cut back to `offset_` so positions stay true.
  void append(ByteView bytes);
  void rewrite(std::uint64_t at, ByteView bytes);
  void closeFile();
  // The failure of `action` on the file, as errno tells it now.
  WebMFileWriterError::FailedToWrite failure(const char* action) const;

  std::filesystem::path fileURL_;
  State state_ = State::waitingForKeyFrame;
  vnp::posix::Descriptor descriptor_;
  std::uint64_t offset_ = 0;
  VideoStreamCodec codec_ = VideoStreamCodec::h264;
  std::uint64_t segmentSizeOffset_ = 0;
  std::uint64_t segmentDataOffset_ = 0;
  std::uint64_t durationOffset_ = 0;
  std::uint64_t infoPosition_ = 0;
  std::uint64_t tracksPosition_ = 0;
  std::optional<PendingCluster> cluster_;
  std::vector<WebM::CuePoint> cuePoints_;
  std::uint64_t lastTimestamp_ = 0;
  std::uint64_t lastFrameDuration_ = 0;
  std::optional<vnp::cm::Time> startPresentationTime_;
  // The first cluster that never reached the file; finish reports it.
  std::optional<WebMFileWriterError::FailedToWrite> lostCluster_;
};

}  // namespace vn
