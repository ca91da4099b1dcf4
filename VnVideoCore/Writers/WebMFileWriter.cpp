/*
 * The first key frame creates the file and lays down the header, a segment of unknown size, room
 * for a seek head, then info and tracks. Later frames gather in one cluster in memory, which is
 * written when the next one starts or at finish. Finishing appends cues and chapters, then goes
 * back to fill the reserved places. All of this rests on offset_, the end of the file: append
 * moves it, rewrite returns to it, and stored positions are taken from it before the bytes they
 * point to are appended.
 */
#include "VnVideoCore/Writers/WebMFileWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "VnVideoCore/Writers/EBML.h"
#include "VnVideoCore/Writers/EncodedFrameWriterError.h"
#include "VnVideoCore/Writers/FMP4.h"
#include "VnVideoCore/Writers/SampleBufferOperations.h"
#include "VnVideoCore/Writers/WebMFileWriterError.h"
#include "vnbase/bytes/ByteWriter.h"
#include "vnbase/io/IO.h"

namespace vn {
namespace {

// Compared with a strict less-than, so a frame 30000 ms into a cluster still joins it and one at
// 30001 starts another. It must stay below 32767, the largest block time a signed 16-bit field
// holds.
constexpr std::int64_t kLongestClusterMilliseconds = 30001;

// Milliseconds rounded to nearest, halves away from zero; what is not a number counts as 0.
std::int64_t roundedMilliseconds(double seconds) {
  const double milliseconds = std::round(seconds * 1000.0);
  if (std::isnan(milliseconds)) return 0;
  // Casting a double outside the int64 range is undefined, so these bounds sit just inside it
  // (about 9.223e18). Infinities end here too.
  if (milliseconds >= 9.2e18) return INT64_MAX;
  if (milliseconds <= -9.2e18) return INT64_MIN;
  return static_cast<std::int64_t>(milliseconds);
}

// Subtracts before rounding, so only one rounding error enters: from 0.4 ms to 1.6 ms gives 1,
// where rounding each time first would give 2.
std::int64_t millisecondsBetween(vnp::cm::Time time, vnp::cm::Time start) {
  return roundedMilliseconds(time.seconds() - start.seconds());
}

}  // namespace

WebMFileWriter::WebMFileWriter(std::filesystem::path fileURL) : fileURL_(std::move(fileURL)) {}

// Without finish, the pending cluster is dropped and the reserved places stay as open left them.
WebMFileWriter::~WebMFileWriter() { closeFile(); }

bool WebMFileWriter::write(vnp::cm::SampleBuffer& sample) {
  const bool keyFrame = isKeyFrame(sample);
  const vnp::cm::Time presentationTime = sample.presentationTimeStamp();
  switch (state_) {
    case State::finished:
      throw WebMFileWriterError(WebMFileWriterError::WriteAfterFinish{});
    case State::waitingForKeyFrame:
      if (!keyFrame) return false;
      // The state changes only after open succeeds, so if it throws, the next key frame starts the
      // file afresh.
      open(sample);
      state_ = State::writing;
      startPresentationTime_ = presentationTime;
      break;
    case State::writing:
      break;
  }

  // A frame presented before the first key frame is placed at 0, as the timestamp is unsigned.
  const auto t = static_cast<std::uint64_t>(
      std::max<std::int64_t>(0, millisecondsBetween(presentationTime, *startPresentationTime_)));
  const vnp::cm::Time duration = sample.duration();
  // Used only for the total length. Without sample durations, frames at 0, 33 and 67 leave 34
  // here, for a total of 101 ms. A reordered frame without a duration keeps the earlier value.
  if (duration.isValid() && duration.seconds() > 0) {
    lastFrameDuration_ = static_cast<std::uint64_t>(std::max<std::int64_t>(0, roundedMilliseconds(duration.seconds())));
  } else if (t > lastTimestamp_) {
    lastFrameDuration_ = t - lastTimestamp_;
  }
  lastTimestamp_ = std::max(lastTimestamp_, t);

  Bytes frame;
  // Each key frame carries its parameter sets in front of the picture, each after a 4-byte length.
  // WebMFileReader rebuilds the format description from these.
  if (keyFrame) {
    const auto& description = sample.formatDescription();
    if (description == nullptr) throw WebMFileWriterError(WebMFileWriterError::MissingFormatDescription{});
    vnbase::ByteWriter sets;
    for (const auto& set : parameterSets(*description, codec_)) {
      sets.bigEndian32(static_cast<std::uint32_t>(set.size()));
      sets.append(set);
    }
    frame = sets.take();
  }
  const auto& data = sample.dataBuffer();
  if (data == nullptr) throw EncodedFrameWriterError(EncodedFrameWriterError::FailedToGetDataBuffer{});
  appendBytes(*data, frame);

  // A key frame starts a new cluster, so a cue can point at the cluster's beginning. A reordered
  // frame gives a negative difference and stays in the current one.
  const bool keepCluster =
      cluster_ && !keyFrame &&
      static_cast<std::int64_t>(t) - static_cast<std::int64_t>(cluster_->timestamp) < kLongestClusterMilliseconds;
  if (!keepCluster) {
    // If this throws, the current frame is not stored either, and the next frame begins a new
    // cluster.
    flushCluster();
    cluster_ = PendingCluster{t, keyFrame, {}};
  }
  // Negative for reordered frames: 967 in a cluster at 1000 gives -33. The clamp keeps the 16-bit
  // cast from wrapping.
  const std::int64_t relative = std::clamp<std::int64_t>(
      static_cast<std::int64_t>(t) - static_cast<std::int64_t>(cluster_->timestamp), INT16_MIN, INT16_MAX);
  cluster_->blocks.push_back(WebM::simpleBlock(static_cast<std::int16_t>(relative), keyFrame, frame));
  return true;
}

void WebMFileWriter::open(vnp::cm::SampleBuffer& sample) {
  const auto& description = sample.formatDescription();
  if (description == nullptr) throw WebMFileWriterError(WebMFileWriterError::MissingFormatDescription{});
  switch (description->mediaSubType()) {
    case vnp::cm::kVideoCodecType_H264:
      codec_ = VideoStreamCodec::h264;
      break;
    case vnp::cm::kVideoCodecType_HEVC:
      codec_ = VideoStreamCodec::hevc;
      break;
    default:
      throw WebMFileWriterError(WebMFileWriterError::UnsupportedCodec{description->mediaSubType()});
  }
  // Checked before the path is touched, so a sample that cannot be recorded leaves an existing
  // file in place.
  const auto record = FMP4::codecConfigurationRecord(*description, codec_);
  if (!record) throw WebMFileWriterError(WebMFileWriterError::MissingCodecConfiguration{});

  std::error_code ignored;
  // A failed removal is ignored because the open below truncates whatever remains, or reports why
  // it cannot.
  std::filesystem::remove(fileURL_, ignored);
  descriptor_.reset(::open(fileURL_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!descriptor_) throw WebMFileWriterError(failure("create the file"));
  offset_ = 0;
  try {
    append(WebM::ebmlHeader());
    vnbase::ByteWriter segment;
    EBML::id(segment, WebM::kSegmentID);
    append(segment.bytes());
    segmentSizeOffset_ = offset_;
    append(ByteView(WebM::kUnknownSegmentSize, sizeof WebM::kUnknownSegmentSize));
    // Seek entries and cues count from this byte, not from the start of the file.
    segmentDataOffset_ = offset_;
    append(WebM::voidElement(WebM::kSeekHeadReservation));
    const Bytes info = WebM::info();
    infoPosition_ = offset_ - segmentDataOffset_;
    // Holds only while the duration is the last element of the info block.
    durationOffset_ = offset_ + info.size() - WebM::kDurationReservation;
    append(info);
    tracksPosition_ = offset_ - segmentDataOffset_;
    const auto size = description->dimensions();
    append(WebM::tracks(codec_, *record, size.width, size.height));
  } catch (...) {
    closeFile();
    throw;
  }
}

void WebMFileWriter::flushCluster() {
  if (!cluster_) return;
  // Taken out before writing, so a cluster that fails is never written a second time.
  const PendingCluster pending = std::move(*cluster_);
  cluster_.reset();
  const std::uint64_t position = offset_ - segmentDataOffset_;
  try {
    append(WebM::cluster(pending.timestamp, pending.blocks));
  } catch (const WebMFileWriterError& error) {
    const auto* failed = std::get_if<WebMFileWriterError::FailedToWrite>(&error.value());
    if (failed && !lostCluster_) lostCluster_ = *failed;
    throw;
  }
  // Cue only clusters that are in the file.
  if (pending.startsWithKeyFrame) cuePoints_.push_back({pending.timestamp, position});
}

void WebMFileWriter::finish(const std::vector<Chapter>& chapters) {
  const State previous = state_;
  // Set before any work, so finish runs at most once even when it throws.
  state_ = State::finished;
  if (previous != State::writing) return;
  try {
    try {
      flushCluster();
    } catch (const WebMFileWriterError&) {
      // Remembered as the lost cluster; the rest of the file is still completed.
    }
    std::vector<WebM::SeekEntry> entries = {{WebM::kInfoID, infoPosition_}, {WebM::kTracksID, tracksPosition_}};
    if (!cuePoints_.empty()) {
      entries.push_back({WebM::kCuesID, offset_ - segmentDataOffset_});
      append(WebM::cues(cuePoints_));
    }
    const std::uint64_t duration = lastTimestamp_ + lastFrameDuration_;
    if (!chapters.empty()) {
      std::vector<WebMChapter> list;
      for (const auto& chapter : chapters) {
        std::uint64_t start = 0;
        if (chapter.time.isValid()) {
          // Chapters are held within the recording: with a duration of 101 ms, one at 5 s starts
          // at 101. An invalid time starts at 0.
          start = static_cast<std::uint64_t>(
              std::clamp<std::int64_t>(millisecondsBetween(chapter.time, *startPresentationTime_), 0,
                                       static_cast<std::int64_t>(std::min<std::uint64_t>(duration, INT64_MAX))));
        }
        list.push_back({chapter.title, start});
      }
      entries.push_back({WebM::kChaptersID, offset_ - segmentDataOffset_});
      append(WebM::chapters(list, duration));
    }
    vnbase::ByteWriter segmentSize;
    // Measured after the last append. Until this rewrite the size reads as unknown, which
    // WebMFileReader takes as running to the end of the file.
    EBML::size(segmentSize, offset_ - segmentDataOffset_, 8);
    rewrite(segmentSizeOffset_, segmentSize.bytes());
    rewrite(durationOffset_, WebM::duration(static_cast<double>(duration)));
    rewrite(segmentDataOffset_, WebM::seekHead(entries));
  } catch (...) {
    closeFile();
    throw;
  }
  closeFile();
  // Thrown last, so the caller learns of the loss while the file is already completed and closed.
  if (lostCluster_) throw WebMFileWriterError(*lostCluster_);
}

void WebMFileWriter::append(ByteView bytes) {
  if (const int error = vnbase::writeCompletely(descriptor_.get(), bytes.data(), bytes.size()); error != 0) {
    errno = error;
    // Captured now, since the calls below may change errno.
    const WebMFileWriterError::FailedToWrite failed = failure("write to");
    // Drop the partial write so that the file ends where offset_ says.
    if (::ftruncate(descriptor_.get(), static_cast<off_t>(offset_)) != 0) {
      // When the cut fails, offset_ moves to the real end instead, so later positions stay true.
      const off_t end = ::lseek(descriptor_.get(), 0, SEEK_END);
      if (end >= 0) offset_ = static_cast<std::uint64_t>(end);
    }
    ::lseek(descriptor_.get(), static_cast<off_t>(offset_), SEEK_SET);
    throw WebMFileWriterError(failed);
  }
  offset_ += bytes.size();
}

// Overwrites in place, so the bytes must fit the space reserved at that offset. The final seek
// puts the next append back at the end.
void WebMFileWriter::rewrite(std::uint64_t at, ByteView bytes) {
  if (::lseek(descriptor_.get(), static_cast<off_t>(at), SEEK_SET) < 0) {
    throw WebMFileWriterError(failure("seek in"));
  }
  if (const int error = vnbase::writeCompletely(descriptor_.get(), bytes.data(), bytes.size()); error != 0) {
    errno = error;
    throw WebMFileWriterError(failure("write to"));
  }
  if (::lseek(descriptor_.get(), static_cast<off_t>(offset_), SEEK_SET) < 0) {
    throw WebMFileWriterError(failure("seek in"));
  }
}

void WebMFileWriter::closeFile() { descriptor_.reset(); }

WebMFileWriterError::FailedToWrite WebMFileWriter::failure(const char* action) const {
  return {action, fileURL_.string(), errno};
}

}  // namespace vn
