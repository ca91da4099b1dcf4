/*
 * Feeds the recorded video and a text track to a second writer in one polling loop. addChapters
 * picks a temporary path, awaits rewrite and clears up after it; rewrite adds both inputs before
 * writing starts, appends the samples built from entries and sampleBytes, and renames the result
 * over the recording only once the writer has completed. A failure before that rename therefore
 * leaves the recording as it was.
 */
#include "VnSimulatorVideo/Writers/ChapterTrackMuxer.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "VnControlCore/Async/AsyncEvent.h"
#include "VnSimulatorVideo/Writers/ChapterTrackMuxerError.h"
#include "vnbase/bytes/ByteWriter.h"
#include "vnp/cm/BlockBuffer.h"
#include "vnp/cm/SampleBuffer.h"
#include "vnp/fnd/UUID.h"

namespace vn {

namespace {

using vnp::av::AssetReaderStatus;
using vnp::av::AssetWriterStatus;
using vnp::cm::Time;

// An optional error as it prints: nil, or Optional(<description>).
std::string optionalText(const vnp::fnd::ErrorRef& error) {
  return error == nullptr ? std::string("nil") : "Optional(" + error->localizedDescription() + ")";
}

// An offset that is not numeric counts as 0, the session start; 45/30 s becomes 900.
std::int64_t ticks600(Time offset) {
  Time converted = offset.convertScale(ChapterTrackMuxer::kTimescale);
  return converted.isNumeric() ? converted.value : 0;
}

// The callback shares ownership of the event, so the event lives until it has fired. Cancellation
// is ignored so that the status read afterwards is that of a finished writer.
Task<void> waitForFinish(vnp::av::AssetWriter& writer) {
  auto finished = std::make_shared<AsyncEvent<>>();
  writer.finishWriting([finished] { finished->happen(); });
  co_await finished->waitIgnoringCancellation();
}

// Returns null when the block or the sample cannot be made; the caller logs that and goes on, so
// one bad chapter does not cost the others. The timing holds duration, presentation time and an
// invalid decode time, which means the samples are decoded in the order they are shown.
std::shared_ptr<vnp::cm::SampleBuffer> chapterSample(const ChapterTrackMuxer::Entry& entry,
                                                     const std::shared_ptr<vnp::cm::FormatDescription>& format) {
  std::vector<std::uint8_t> bytes = ChapterTrackMuxer::sampleBytes(entry.text);
  std::shared_ptr<vnp::cm::BlockBuffer> block;
  if (vnp::cm::BlockBuffer::createWithMemoryBlock(bytes.size(), &block) != vnp::cm::kNoErr ||
      block->replaceDataBytes(bytes.data(), 0, bytes.size()) != vnp::cm::kNoErr) {
    return nullptr;
  }
  vnp::cm::SampleTimingInfo timing{Time::make(entry.duration, ChapterTrackMuxer::kTimescale),
                                   Time::make(entry.time, ChapterTrackMuxer::kTimescale), Time::invalid()};
  std::shared_ptr<vnp::cm::SampleBuffer> sample;
  if (vnp::cm::SampleBuffer::createReady(block, format, 1, {timing}, {bytes.size()}, &sample) != vnp::cm::kNoErr) {
    return nullptr;
  }
  return sample;
}

struct ChapterTrack {
  std::shared_ptr<vnp::av::AssetWriterInput> input;
  std::shared_ptr<vnp::cm::FormatDescription> format;
};

// Must run before startWriting, after which a writer takes no more inputs. An empty result is no
// error: rewrite returns on it. The format is handed back because the chapter samples are made
// with the same description as their input.
std::optional<ChapterTrack> setUpChapterTrack(vnp::av::AssetWriter& writer, vnp::av::AssetWriterInput& videoInput,
                                              ControlCoreLogger& logger) {
  std::shared_ptr<vnp::cm::FormatDescription> format;
  if (vnp::cm::FormatDescription::createTextFromBigEndianDescriptionData(ChapterTrackMuxer::textDescription(),
                                                                         &format) != vnp::cm::kNoErr) {
    logger.log("Failed to build chapter text format description; recording without chapters");
    return std::nullopt;
  }
  auto input = std::make_shared<vnp::av::AssetWriterInput>(vnp::cm::kMediaType_Text, format);
  input->setExpectsMediaDataInRealTime(false);
  input->setMediaTimeScale(ChapterTrackMuxer::kTimescale);
  input->setLanguageCode("und");
  if (!writer.canAdd(*input)) {
    logger.log("AVAssetWriter cannot add the chapter text input; recording without chapters");
    return std::nullopt;
  }
  writer.add(input);
  // This link is what makes players treat the text track as the video's chapters.
  videoInput.addTrackAssociation(input, vnp::av::kTrackAssociationTypeChapterList);
  return ChapterTrack{input, format};
}

// Copies the video and writes the chapters into the temporary file, then puts it in place.
Task<void> rewrite(std::vector<ChapterTrackMuxer::Marker> markers, Time sessionStart, Time videoEnd, std::string path,
                   std::string temporaryPath, vnp::av::FileType fileType, Logger logger,
                   ChapterTrackMuxer::Platform platform) {
  vnp::fnd::ErrorRef error;
  auto reader = platform.makeReader(path, &error);
  if (reader == nullptr) throw ChapterTrackMuxerError(ChapterTrackMuxerError::CannotWriteVideo{optionalText(error)});
  auto formats = reader->videoFormatDescriptions();
  if (formats.empty())
    throw ChapterTrackMuxerError(ChapterTrackMuxerError::CannotWriteVideo{"recording has no video track"});

  auto writer = platform.makeWriter(temporaryPath, fileType, &error);
  if (writer == nullptr) throw ChapterTrackMuxerError(ChapterTrackMuxerError::CannotWriteVideo{optionalText(error)});
  auto videoInput = std::make_shared<vnp::av::AssetWriterInput>(vnp::cm::kMediaType_Video, formats.front());
  if (!writer->canAdd(*videoInput)) throw ChapterTrackMuxerError(ChapterTrackMuxerError::CannotAddVideoInput{});
  writer->add(videoInput);

  std::optional<ChapterTrack> chapters = setUpChapterTrack(*writer, *videoInput, *logger);
  // Writing has not started, so the recording is simply left alone.
  if (!chapters) co_return;

  if (!writer->startWriting() || !reader->startReading()) {
    auto cause = writer->error() != nullptr ? writer->error() : reader->error();
    throw ChapterTrackMuxerError(
        ChapterTrackMuxerError::CannotWriteVideo{"cannot start chapter mux: " + optionalText(cause)});
  }
  // Entry times count from the recording's session start, so the new session begins at zero.
  writer->startSession(Time::make(0, ChapterTrackMuxer::kTimescale));

  std::vector<std::shared_ptr<vnp::cm::SampleBuffer>> samples;
  for (const auto& entry : ChapterTrackMuxer::entries(markers, sessionStart, videoEnd)) {
    if (auto sample = chapterSample(entry, chapters->format)) {
      samples.push_back(std::move(sample));
    } else {
      logger->log("Failed to build chapter sample for '" + entry.text + "', skipping");
    }
  }
  std::size_t pending = 0;
  // Without samples the loop below never reaches the chapter input, and an input left open can
  // make the writer hold back the video while it waits for text.
  if (samples.empty()) chapters->input->markAsFinished();

  std::exception_ptr failure;
  try {
    bool videoDone = false;
    // Every pass that makes progress moves the deadline, so the 10 s bound a single stall and not
    // the whole copy, however long the movie.
    auto deadline = platform.clock->now() + ChapterTrackMuxer::kStallLimit;
    for (;;) {
      co_await checkCancellation();
      bool progress = false;
      if (!videoDone && videoInput->isReadyForMoreMediaData()) {
        // Null means the end or a failed read, and only the reader's status tells which. Taking a
        // failure for the end would put a truncated movie in the recording's place.
        if (auto sample = reader->copyNextSampleBuffer()) {
          // A buffer without samples is passed over but still counts as progress.
          if (sample->sampleCount() > 0 && !videoInput->append(*sample)) {
            throw ChapterTrackMuxerError(ChapterTrackMuxerError::CannotWriteVideo{optionalText(writer->error())});
          }
        } else if (reader->status() != AssetReaderStatus::completed) {
          throw ChapterTrackMuxerError(ChapterTrackMuxerError::CannotWriteVideo{optionalText(reader->error())});
        } else {
          videoInput->markAsFinished();
          videoDone = true;
        }
        progress = true;
      }
      // Both tracks are fed in the same pass because the writer interleaves them and may refuse
      // one until the other catches up.
      if (pending < samples.size() && chapters->input->isReadyForMoreMediaData()) {
        if (!chapters->input->append(*samples[pending])) {
          throw ChapterTrackMuxerError(ChapterTrackMuxerError::CannotWriteChapter{optionalText(writer->error())});
        }
        if (++pending == samples.size()) chapters->input->markAsFinished();
        progress = true;
      }
      if (!progress) {
        // Neither input took anything. A writer still writing is asked again after 1 ms until the
        // deadline; one that has left that state will not become ready again, so it fails at once.
        if (writer->status() == AssetWriterStatus::writing && platform.clock->now() < deadline) {
          co_await platform.clock->sleep(std::chrono::milliseconds(1));
          continue;
        }
        throw ChapterTrackMuxerError(ChapterTrackMuxerError::CannotWriteVideo{"chapter mux stopped making progress: " +
                                                                              optionalText(writer->error())});
      }
      deadline = platform.clock->now() + ChapterTrackMuxer::kStallLimit;
      if (videoDone && pending == samples.size()) break;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Only what is still running is cancelled, and the first failure is the one reported.
  if (failure != nullptr) {
    if (reader->status() == AssetReaderStatus::reading) reader->cancelReading();
    if (writer->status() == AssetWriterStatus::writing) writer->cancelWriting();
    std::rethrow_exception(failure);
  }

  co_await waitForFinish(*writer);
  if (writer->status() != AssetWriterStatus::completed) {
    throw ChapterTrackMuxerError(ChapterTrackMuxerError::AssetWriterFailedToFinish{optionalText(writer->error())});
  }
  std::error_code replaced;
  // The temporary path is the recording's path with a suffix, so both lie in one directory and the
  // rename replaces the old file in a single step.
  std::filesystem::rename(temporaryPath, path, replaced);
  if (replaced) {
    throw vnp::fnd::Error(vnp::fnd::kPOSIXErrorDomain, replaced.value(),
                          {{vnp::fnd::kLocalizedDescriptionKey, vnp::cf::Value(replaced.message())}});
  }
}

}  // namespace

ChapterTrackMuxer::Platform ChapterTrackMuxer::Platform::system() {
  return Platform{
      &vnp::av::AssetReader::create,
      &vnp::av::AssetWriter::create,
      continuousClock(),
  };
}

// The UUID keeps the temporary name from meeting an existing file. The failure is held back until
// the temporary file is removed; after a success the rename has already taken it away and the
// removal finds nothing.
Task<void> ChapterTrackMuxer::addChapters(std::vector<Marker> markers, Time sessionStart, Time videoEnd,
                                          std::string path, vnp::av::FileType fileType, Logger logger,
                                          Platform platform) {
  std::string temporaryPath = path + ".chapters-" + vnp::fnd::UUID().UUIDString();
  std::exception_ptr failure;
  try {
    co_await rewrite(std::move(markers), sessionStart, videoEnd, path, temporaryPath, fileType, std::move(logger),
                     std::move(platform));
  } catch (...) {
    failure = std::current_exception();
  }
  std::error_code ignored;
  std::filesystem::remove(temporaryPath, ignored);
  if (failure != nullptr) std::rethrow_exception(failure);
}

// Expects the markers in time order, since only neighbours are compared and each length is the
// distance to the next start. With starts at 0 and 600 and the video's end at 1500, the lengths
// are 600 and 900.
std::vector<ChapterTrackMuxer::Entry> ChapterTrackMuxer::entries(const std::vector<Marker>& markers, Time sessionStart,
                                                                 Time videoEnd) {
  std::vector<Entry> entries;
  for (const auto& marker : markers) {
    // A marker set before the first frame has an invalid time and starts at 0. Two such markers,
    // or two within the same tick, become one entry.
    std::int64_t time = marker.time.isValid() ? ticks600(Time::subtract(marker.time, sessionStart)) : 0;
    if (!entries.empty() && entries.back().time == time) {
      entries.back().text = marker.text;
    } else {
      entries.push_back({time, 0, marker.text});
    }
  }
  Time end = Time::subtract(videoEnd, sessionStart).convertScale(kTimescale);
  for (std::size_t index = 0; index < entries.size(); ++index) {
    bool last = index + 1 == entries.size();
    std::optional<std::int64_t> next;
    if (!last) {
      next = entries[index + 1].time;
    } else if (end.isNumeric()) {
      next = end.value;
    }
    std::int64_t duration = next ? *next - entries[index].time : 0;
    // A chapter set at the last frame starts where the video ends, which gives 0; it gets one
    // tick, so no chapter is written with an empty or negative length.
    entries[index].duration = duration > 0 ? duration : 1;
  }
  return entries;
}

std::vector<std::uint8_t> ChapterTrackMuxer::sampleBytes(const std::string& text) {
  std::size_t length = text.size();
  // The 16-bit length field cannot hold more. If a three-byte character starts at byte 65534, byte
  // 65535 is a continuation byte, so the length drops to 65534 and the whole character is left
  // out.
  if (length > kMaximumTextBytes) {
    // Back up over continuation bytes, so that the cut never splits a character.
    length = kMaximumTextBytes;
    while (length > 0 && (static_cast<std::uint8_t>(text[length]) & 0xC0) == 0x80) --length;
  }
  vnbase::ByteWriter bytes(2 + length);
  bytes.bigEndian16(static_cast<std::uint16_t>(length));
  bytes.text(std::string_view(text).substr(0, length));
  return bytes.take();
}

// The leading size field counts itself, so it is reserved first and patched at the end: 4 + 4 + 6
// + 2 + 35 + 1 + 7 = 59.
std::vector<std::uint8_t> ChapterTrackMuxer::textDescription() {
  vnbase::ByteWriter bytes(59);
  const std::size_t size = bytes.reserve(4);
  bytes.text("text");
  bytes.fill(6);
  bytes.bigEndian16(1);  // data reference index
  bytes.fill(35);
  bytes.u8(12);  // default style: size
  bytes.fill(7);
  bytes.patchBigEndian(size, bytes.size(), 4);
  return bytes.take();
}

}  // namespace vn
