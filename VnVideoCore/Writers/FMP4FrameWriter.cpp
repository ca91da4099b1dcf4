/*
 * Turns encoded samples into a live fragmented MP4 stream, one sink call per sample. write drops
 * samples until a key frame arrives, puts ftyp and moov in front of a key frame whose description
 * is new, and then adds the fragment header and the sample's bytes. It works on local copies of
 * the state and stores them only when the output is complete. writeTimedMetadata shares that
 * state: it stamps a text with the last sample's time and holds it back until the first segment is
 * out.
 */
#include "VnVideoCore/Writers/FMP4FrameWriter.h"

#include "VnVideoCore/Writers/EncodedFrameWriterError.h"
#include "VnVideoCore/Writers/FMP4.h"
#include "VnVideoCore/Writers/SampleBufferOperations.h"

namespace vn {
namespace {

// Saturates where a plain cast would wrap a huge gap to a small duration.
std::uint32_t clampTo32(std::uint64_t value) { return value > UINT32_MAX ? UINT32_MAX : std::uint32_t(value); }

}  // namespace

void FMP4FrameWriter::write(vnp::cm::SampleBuffer& sample, DataConsumer& consumer, ControlCoreLogger& logger) {
  if (!sample.dataIsReady()) throw EncodedFrameWriterError(EncodedFrameWriterError::SampleBufferNotReady{});
  const bool keyFrame = isKeyFrame(sample);
  const std::uint64_t p = ticks90k(sample.presentationTimeStamp());

  const std::uint64_t q = lastPts90k_;
  // Stored ahead of the remaining checks, so dropped and failing samples also serve as the
  // previous time for the next duration.
  lastPts90k_ = p;
  if (!initWritten_ && !keyFrame) return;

  // Work on copies: the writer's state changes only once the whole output is composed.
  bool initWritten = initWritten_;
  std::uint64_t baseDecodeTime = baseDecodeTime_;
  std::uint64_t firstPts90k = firstPts90k_;
  auto initFormatDescription = initFormatDescription_;
  std::string initLogLine;
  Bytes out;
  if (keyFrame) {
    const auto& description = sample.formatDescription();
    if (description == nullptr) throw EncodedFrameWriterError(EncodedFrameWriterError::FailedToGetFormatDescription{});
    // The remembered description starts out null, so the first key frame takes this branch as
    // well.
    if (!vnp::cm::equal(initFormatDescription.get(), description.get())) {
      const auto size = description->dimensions();
      if (size.width < 0 || size.height < 0 || size.width > 0xFFFF || size.height > 0xFFFF) {
        throw EncodedFrameWriterError(EncodedFrameWriterError::UnsupportedDimensions{size.width, size.height});
      }
      const auto width = static_cast<std::uint16_t>(size.width);
      const auto height = static_cast<std::uint16_t>(size.height);
      const Bytes ftyp = FMP4::ftypBox(codec_);
      const Bytes moov = FMP4::moovBox(*description, codec_, width, height);
      out.insert(out.end(), ftyp.begin(), ftyp.end());
      out.insert(out.end(), moov.begin(), moov.end());
      if (!initWritten) {
        initWritten = true;
        baseDecodeTime = 0;
        firstPts90k = p;
        // Copied, not moved: if a later step throws, the held texts must still be there for the
        // next key frame.
        for (const auto& event : heldEvents_) out.insert(out.end(), event.begin(), event.end());
      }
      initFormatDescription = description;
      initLogLine = "fMP4 init segment written (" + std::to_string(width) + "x" + std::to_string(height) + ", " +
                    codecName(codec_) + ")";
    }
  }

  std::uint32_t duration = 3000;  // 1/30 s when the sample says nothing
  const double durationSeconds = sample.duration().seconds();
  if (sample.duration().isValid() && durationSeconds > 0) {
    // The sample's own duration wins. Otherwise the distance from the previous sample is used:
    // 9000 then 12000 gives 3000. A previous time of 0 counts as none.
    duration = clampTo32(ticks90k(sample.duration()));
  } else if (q != 0 && q < p) {
    duration = clampTo32(p - q);
  }
  // Time starts at 0 with the first key frame: first 900000, now 903000 gives 3000. A sample
  // earlier than the first keeps the last base time, as the unsigned difference would wrap.
  if (p >= firstPts90k) baseDecodeTime = p - firstPts90k;

  const auto& data = sample.dataBuffer();
  if (data == nullptr) throw EncodedFrameWriterError(EncodedFrameWriterError::FailedToGetDataBuffer{});
  const std::size_t sampleSize = data->dataLength();
  // Leaves room for the 8 header bytes that fragmentHeader adds to the mdat size.
  if (sampleSize > UINT32_MAX - 8)
    throw EncodedFrameWriterError(EncodedFrameWriterError::FrameTooLarge{static_cast<std::int64_t>(sampleSize)});
  const Bytes header = FMP4::fragmentHeader(sequenceNumber_ + 1, baseDecodeTime, duration,
                                            static_cast<std::uint32_t>(sampleSize), keyFrame);
  out.insert(out.end(), header.begin(), header.end());
  appendBytes(*data, out);

  // The state is stored from here on, after the checks and the copying of the sample. The held
  // texts are now part of `out`.
  if (!initWritten_ && initWritten) heldEvents_.clear();
  initWritten_ = initWritten;
  baseDecodeTime_ = baseDecodeTime;
  firstPts90k_ = firstPts90k;
  initFormatDescription_ = std::move(initFormatDescription);
  sequenceNumber_ += 1;
  if (!initLogLine.empty()) logger.log(initLogLine);
  consumer.consumeData(out);
}

void FMP4FrameWriter::writeTimedMetadata(const std::string& text, DataConsumer& consumer) {
  Bytes box = FMP4::emsgBox(lastPts90k_, text);
  if (!initWritten_) {
    heldEvents_.push_back(std::move(box));
    return;
  }
  consumer.consumeData(box);
}

}  // namespace vn
