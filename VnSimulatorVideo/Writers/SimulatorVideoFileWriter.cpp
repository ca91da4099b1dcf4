/*
 * Writes encoded samples to a movie whose writer is created only when the first sample arrives,
 * because the track needs that sample's format. A failed start or append is remembered and turns
 * later samples away. Chapter texts are only collected during the recording, under a mutex shared
 * with the frame times; finish closes the movie first and then has ChapterTrackMuxer rewrite it
 * with them.
 */
#include "VnSimulatorVideo/Writers/SimulatorVideoFileWriter.h"

#include <filesystem>
#include <system_error>

#include "VnControlCore/Async/AsyncEvent.h"
#include "VnSimulatorVideo/Writers/SimulatorVideoFileWriterError.h"
#include "vnbase/threading/Mutex.h"

namespace vn {

namespace {

std::string describe(const vnp::fnd::ErrorRef& error) {
  return error != nullptr ? error->localizedDescription() : std::string("unknown error");
}

// The type behind an exception_ptr can be learned only by throwing it again.
std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Error& e) {
    return e.description();
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace

SimulatorVideoFileWriter::SimulatorVideoFileWriter(std::string filePath, vnp::av::FileType fileType,
                                                   bool chaptersEnabled, Logger logger, MakeAssetWriter makeAssetWriter,
                                                   ChapterTrackMuxer::Platform chapterPlatform)
    : outputPath_(std::move(filePath)),
      fileType_(fileType),
      chaptersEnabled_(chaptersEnabled),
      logger_(std::move(logger)),
      makeAssetWriter_(std::move(makeAssetWriter)),
      chapterPlatform_(std::move(chapterPlatform)) {}

vnp::cm::Time SimulatorVideoFileWriter::movieFragmentInterval() {
  static const vnp::cm::Time interval = vnp::cm::Time::makeWithSeconds(5, 600);
  return interval;
}

// Returns whether the sample was written. An input that is not ready costs just this frame and the
// next one is tried afresh, while a failed start or append sets failed_ for good.
bool SimulatorVideoFileWriter::consume(vnp::cm::SampleBuffer& sample, ControlCoreLogger& logger) {
  if (failed_) return false;
  try {
    startIfNeeded(sample);
  } catch (...) {
    failed_ = true;
    // Kept for finish, which throws it to the recording's owner.
    startFailure_ = std::current_exception();
    logger.log("AVAssetWriter failed to start: " + describe(startFailure_));
    return false;
  }
  if (!input_->isReadyForMoreMediaData()) {
    logger.log("AVAssetWriter input not ready for more media data, dropping frame");
    return false;
  }
  if (!input_->append(sample)) {
    failed_ = true;
    logger.log("AVAssetWriter failed to append sample: " + describe(assetWriter_->error()));
    return false;
  }
  // Noted only after a successful append, so chapters are placed against frames that are in the
  // file.
  if (chaptersEnabled_) {
    vnp::cm::Time time = sample.presentationTimeStamp();
    vnbase::MutexLock lock(chaptersMutex_);
    if (!chapters_.firstPresentationTime.isValid()) chapters_.firstPresentationTime = time;
    chapters_.lastPresentationTime = time;
  }
  return true;
}

// The members are set at the very end: if a step throws, input_ stays null and finish treats the
// recording as never started.
void SimulatorVideoFileWriter::startIfNeeded(vnp::cm::SampleBuffer& sample) {
  if (input_ != nullptr) return;
  auto format = sample.formatDescription();
  if (format == nullptr)
    throw SimulatorVideoFileWriterError(SimulatorVideoFileWriterError::FirstSampleBufferMissingFormatDescription{});
  std::error_code ignored;
  // The asset writer does not write over an existing file. The error is ignored because usually
  // there is nothing to remove.
  std::filesystem::remove(outputPath_, ignored);
  vnp::fnd::ErrorRef error;
  auto writer = makeAssetWriter_(outputPath_, fileType_, &error);
  if (writer == nullptr) {
    if (error != nullptr) throw vnp::fnd::Error(*error);
    throw SimulatorVideoFileWriterError(SimulatorVideoFileWriterError::AssetWriterFailedToStart{"unknown error"});
  }
  // Fragments written along the way keep a recording that is cut off before finish playable up to
  // the last one.
  writer->setMovieFragmentInterval(movieFragmentInterval());
  auto input = std::make_shared<vnp::av::AssetWriterInput>(vnp::cm::kMediaType_Video, format);
  input->setExpectsMediaDataInRealTime(true);
  if (!writer->canAdd(*input))
    throw SimulatorVideoFileWriterError(SimulatorVideoFileWriterError::CannotAddVideoInput{});
  writer->add(input);
  if (!writer->startWriting()) {
    throw SimulatorVideoFileWriterError(
        SimulatorVideoFileWriterError::AssetWriterFailedToStart{describe(writer->error())});
  }
  vnp::cm::Time start = sample.presentationTimeStamp();
  // The movie begins at the first frame's time, not at the source clock's zero.
  writer->startSession(start);
  {
    vnbase::MutexLock lock(anchorMutex_);
    anchor_ = start;
  }
  assetWriter_ = std::move(writer);
  input_ = std::move(input);
}

void SimulatorVideoFileWriter::writeTimedMetadata(const std::string& text, ControlCoreLogger& logger) {
  if (!chaptersEnabled_) {
    logger.log("writeTimedMetadata: chapters not enabled on this recording, dropping");
    return;
  }
  vnbase::MutexLock lock(chaptersMutex_);
  // A text belongs to the last written frame: with the first frame at 10 s and the last at 12.5 s,
  // its chapter starts at 2.5 s, tick 1500. Before any frame both times are invalid, and the muxer
  // places the text at the start.
  vnp::cm::Time time =
      chapters_.lastPresentationTime.isValid() ? chapters_.lastPresentationTime : chapters_.firstPresentationTime;
  chapters_.pendingChapters.push_back({time, text});
}

std::optional<vnp::cm::Time> SimulatorVideoFileWriter::startPresentationTime() const {
  vnbase::MutexLock lock(anchorMutex_);
  if (!anchor_.isValid()) return std::nullopt;
  return anchor_;
}

// Uses the writer and input without a lock, so no sample may still be arriving.
Task<void> SimulatorVideoFileWriter::finish() {
  if (assetWriter_ == nullptr || input_ == nullptr) {
    // A recording that could not even be started is lost, not empty.
    if (startFailure_ != nullptr) std::rethrow_exception(startFailure_);
    logger_->log("SimulatorVideoFileWriter.finish called with no frames written; nothing to finalize");
    co_return;
  }
  input_->markAsFinished();
  // Shared with the callback, so the event exists for as long as either side needs it.
  auto finished = std::make_shared<AsyncEvent<>>();
  assetWriter_->finishWriting([finished] { finished->happen(); });
  co_await finished->waitIgnoringCancellation();
  if (assetWriter_->status() == vnp::av::AssetWriterStatus::failed) {
    throw SimulatorVideoFileWriterError(
        SimulatorVideoFileWriterError::AssetWriterFailedToFinish{describe(assetWriter_->error())});
  }
  ChapterState state;
  {
    // Copied out so that the mutex is not held across the await below.
    vnbase::MutexLock lock(chaptersMutex_);
    state = chapters_;
  }
  if (chaptersEnabled_ && !state.pendingChapters.empty()) {
    // Runs only after the writer has closed the movie, since the muxer reads that file back. The
    // last frame's time serves as the video's end, which is where the last chapter stops.
    co_await ChapterTrackMuxer::addChapters(std::move(state.pendingChapters), state.firstPresentationTime,
                                            state.lastPresentationTime, outputPath_, fileType_, logger_,
                                            chapterPlatform_);
  }
}

}  // namespace vn
