// A movie file writer: pass-through video inputs into a QuickTime or MPEG-4 file.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vnbase/threading/Mutex.h"
#include "vnp/cm/FormatDescription.h"
#include "vnp/cm/SampleBuffer.h"
#include "vnp/cm/Time.h"
#include "vnp/fnd/Error.h"

namespace vnp::av {

enum class FileType { quickTimeMovie, mpeg4 };

// A track association that makes the associated track this one's chapter list.
inline constexpr const char* kTrackAssociationTypeChapterList = "chap";

enum class AssetWriterStatus { unknown, writing, completed, failed, cancelled };

// Domain of the writer's own errors.
inline constexpr const char* kAVFoundationErrorDomain = "AVFoundationErrorDomain";
inline constexpr std::int64_t kErrorUnknown = -11800;
inline constexpr std::int64_t kErrorInvalidSourceMedia = -11821;

// What an input hands its samples to once a writer has taken it.
class InputSink {
 public:
  virtual ~InputSink();
  virtual bool isReadyForMoreMediaData() const = 0;
  virtual bool append(cm::SampleBuffer& sample) = 0;
  virtual void markAsFinished() = 0;
};

// One track of the movie. Samples are written as they come (no output settings), described by
// the source format hint.
class AssetWriterInput {
 public:
  AssetWriterInput(cm::FourCharCode mediaType, std::shared_ptr<cm::FormatDescription> sourceFormatHint)
      : mediaType_(mediaType), sourceFormatHint_(std::move(sourceFormatHint)) {}

  cm::FourCharCode mediaType() const { return mediaType_; }
  const std::shared_ptr<cm::FormatDescription>& sourceFormatHint() const { return sourceFormatHint_; }
  bool expectsMediaDataInRealTime() const { return realTime_; }
  void setExpectsMediaDataInRealTime(bool realTime) { realTime_ = realTime; }
  // Zero leaves the choice to the writer.
  std::int32_t mediaTimeScale() const { return mediaTimeScale_; }
  void setMediaTimeScale(std::int32_t timescale) { mediaTimeScale_ = timescale; }
  // An ISO 639-2/T code such as "und"; empty leaves the writer's default.
  const std::string& languageCode() const { return languageCode_; }
  void setLanguageCode(std::string code) { languageCode_ = std::move(code); }

  struct TrackAssociation {
    std::shared_ptr<AssetWriterInput> input;
    std::string type;
  };
  const std::vector<TrackAssociation>& trackAssociations() const { return associations_; }
  void addTrackAssociation(std::shared_ptr<AssetWriterInput> input, std::string type) {
    associations_.push_back({std::move(input), std::move(type)});
  }

  // False until a writer has taken the input and started writing, and while the writer is behind.
  bool isReadyForMoreMediaData() const;
  bool append(cm::SampleBuffer& sample);
  void markAsFinished();

  // Called by the writer that adds the input.
  void attach(std::shared_ptr<InputSink> sink);

 private:
  std::shared_ptr<InputSink> sink() const;

  cm::FourCharCode mediaType_;
  std::shared_ptr<cm::FormatDescription> sourceFormatHint_;
  bool realTime_ = false;
  std::int32_t mediaTimeScale_ = 0;
  std::string languageCode_;
  std::vector<TrackAssociation> associations_;
  mutable vnbase::Mutex mutex_;
  std::shared_ptr<InputSink> sink_ VN_GUARDED_BY(mutex_);
};

class AssetWriter {
 public:
  virtual ~AssetWriter();

  // A writer for a file at `path`; no file is touched before startWriting.
  static std::shared_ptr<AssetWriter> create(const std::string& path, FileType fileType, fnd::ErrorRef* error);

  // Positive: the movie is written in fragments of about this length, so that a recording cut
  // short stays readable.
  virtual void setMovieFragmentInterval(cm::Time interval) = 0;
  virtual bool canAdd(const AssetWriterInput& input) const = 0;
  virtual void add(const std::shared_ptr<AssetWriterInput>& input) = 0;
  virtual bool startWriting() = 0;
  // Sample times are written relative to this one.
  virtual void startSession(cm::Time sourceTime) = 0;
  // Completes the file; `completion` runs once it is done or failed.
  virtual void finishWriting(std::function<void()> completion) = 0;
  virtual void cancelWriting() = 0;
  virtual AssetWriterStatus status() const = 0;
  virtual fnd::ErrorRef error() const = 0;

  // For tests: while held, a writer that writes on a thread of its own takes nothing more from
  // its queue, as when the disk falls behind, so its inputs stop being ready once it is full.
  virtual void setDrainingHeld(bool held) { (void)held; }
};

}  // namespace vnp::av
