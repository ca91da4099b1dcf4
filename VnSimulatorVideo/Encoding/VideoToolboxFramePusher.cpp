/*
 * Works out the encoded size, opens a compression session for it and feeds that session converted
 * frames. Setup has to succeed before a frame is written or warmed, as both throw without a
 * session; tearing down drains the session and drops it. Each written frame carries a handler for
 * the encoder's answer, and the two sides share a verdict that holds a finished sample back until
 * the submitter has said whether the source was read whole. Samples that pass go to the consumer,
 * and the outcome goes to the statistics recorder.
 */
#include "VnSimulatorVideo/Encoding/VideoToolboxFramePusher.h"

#include <atomic>
#include <cmath>
#include <limits>

#include "VnControlCore/Errors/Overloaded.h"
#include "VnControlCore/Text/DoubleDescription.h"
#include "VnSimulatorVideo/Encoding/VideoToolboxFramePusherError.h"
#include "vnp/cm/FormatDescription.h"
#include "vnp/cm/Time.h"

namespace vn {
namespace {

namespace vt = vnp::vt;
// Ticks per second, so one tick of a frame's time is a nanosecond.
constexpr std::int32_t kTimescale = 1'000'000'000;

// a + b + c rounded up to even, or absent past 32 bits.
std::optional<std::int64_t> evenSum(std::uint64_t a, std::uint64_t b, std::int64_t c) {
  // The session takes 32-bit signed sides. Each operand is checked before adding, so the 64-bit
  // sum of three cannot wrap.
  constexpr std::uint64_t limit = std::numeric_limits<std::int32_t>::max();
  if (c < 0 || a > limit || b > limit || static_cast<std::uint64_t>(c) > limit) return std::nullopt;
  std::uint64_t sum = a + b + static_cast<std::uint64_t>(c);
  // Chroma in 4:2:0 has half the resolution each way, which calls for even sides: 10 + 10 + 333 =
  // 353 becomes 354. The limit is odd, so a sum equal to it rounds past it, and the check has to
  // follow the rounding.
  sum += sum % 2;
  if (sum > limit) return std::nullopt;
  return static_cast<std::int64_t>(sum);
}

// Whether a submitted frame was read whole, told by the submitter once encodeFrame has returned;
// the output thread waits for it before the frame's sample is sent.
class ReadVerdict {
 public:
  // Call this once per submitted frame on every path, because a handler holding a sample blocks
  // until it happens. The release store pairs with the acquire load in awaitWhole.
  void give(bool whole) {
    state_.store(whole ? kWhole : kTorn, std::memory_order_release);
    state_.notify_all();
  }
  // Blocks the calling thread with no timeout until the state leaves pending.
  bool awaitWhole() const {
    state_.wait(kPending, std::memory_order_acquire);
    return state_.load(std::memory_order_acquire) == kWhole;
  }

 private:
  static constexpr int kPending = 0;
  static constexpr int kWhole = 1;
  static constexpr int kTorn = 2;
  std::atomic<int> state_{kPending};
};

}  // namespace

std::int64_t scaledLength(std::int64_t length, std::optional<double> scaleFactor) {
  // Written as a negation so that NaN also counts as unscaled. A length of 1179 at 0.5 gives 589.5
  // and so 589.
  if (!scaleFactor || !(*scaleFactor > 0 && *scaleFactor < 1)) return length;
  return static_cast<std::int64_t>(std::floor(*scaleFactor * static_cast<double>(length)));
}

std::optional<EncodedFrameSize> encodedFrameSize(std::int64_t sourceWidth, std::int64_t sourceHeight,
                                                 const VideoStreamEdgeInsets& edgeInsets,
                                                 std::optional<double> scaleFactor) {
  EncodedFrameSize size;
  size.scaled = scaleFactor && *scaleFactor > 0 && *scaleFactor < 1;
  size.contentWidth = scaledLength(sourceWidth, scaleFactor);
  size.contentHeight = scaledLength(sourceHeight, scaleFactor);
  // The insets are added after scaling and are not scaled themselves. A 1179 × 2556 source at 0.5
  // without insets has 589 × 1278 of content and is encoded at 590 × 1278.
  auto width = evenSum(edgeInsets.left, edgeInsets.right, size.contentWidth);
  auto height = evenSum(edgeInsets.top, edgeInsets.bottom, size.contentHeight);
  if (!width || !height) return std::nullopt;
  size.width = *width;
  size.height = *height;
  return size;
}

VideoToolboxFramePusher::VideoToolboxFramePusher(VideoToolboxEncoderSettings settings,
                                                 std::optional<double> scaleFactor, std::uint32_t videoCodec,
                                                 std::shared_ptr<EncodedSampleConsumer> encodedSampleConsumer,
                                                 Logger logger, std::shared_ptr<EncoderStatsRecorder> statsRecorder)
    : settings_(std::move(settings)),
      scaleFactor_(scaleFactor),
      videoCodec_(videoCodec),
      encodedSampleConsumer_(std::move(encodedSampleConsumer)),
      logger_(std::move(logger)),
      statsRecorder_(std::move(statsRecorder)) {}

// The output size and converter are replaced early, but the session is stored only in the last
// step. A throw during a first setup therefore leaves no session, and writing a frame keeps
// failing with MissingCompressionSession.
void VideoToolboxFramePusher::setup(const VideoFrameSource& source, const VideoStreamEdgeInsets& edgeInsets) {
  const std::optional<EncodedFrameSize> size = encodedFrameSize(source.width, source.height, edgeInsets, scaleFactor_);
  // Sizes that overflow or leave 32 bits are a caller's mistake the session would refuse.
  if (!size)
    throw VideoToolboxFramePusherError(
        VideoToolboxFramePusherError::FailedToStartCompressionSession{vt::kParameterErr});
  outputWidth_ = size->width;
  outputHeight_ = size->height;
  if (size->scaled) {
    logger_->info()->log("Applying " + doubleDescription(*scaleFactor_) +
                         " scale from w=" + std::to_string(source.width) + "/h=" + std::to_string(source.height) +
                         " to output w=" + std::to_string(outputWidth_) + "/h=" + std::to_string(outputHeight_));
  }
  const bool compressed = std::holds_alternative<VideoStreamFormat::CompressedVideo>(settings_.format.value());
  // For compressed video the converter gets the same colour description that sessionProperties
  // declares to the encoder. The two must agree, or decoders would interpret the pixels with the
  // wrong colours.
  converter_ = std::make_shared<PixelBufferConverter>(
      outputWidth_, outputHeight_, vnp::cv::kPixelFormatType_420YpCbCr8BiPlanarVideoRange,
      compressed ? std::optional(VideoColorDescription::sRGB) : std::nullopt);
  logger_->info()->log("Created BGRA→NV12 conversion pipeline at w=" + std::to_string(outputWidth_) +
                       "/h=" + std::to_string(outputHeight_) + " (GPU via VTPixelTransferSession)");

  // The session is told to expect the buffers the converter produces, so the converter has to
  // exist first.
  const vnp::cf::Dict sourceAttributes = converter_->outputBufferAttributes();
  const vnp::cf::Dict requirements = settings_.encoderRequirements();
  std::shared_ptr<vt::CompressionSession> session;
  auto width = static_cast<std::int32_t>(outputWidth_);
  auto height = static_cast<std::int32_t>(outputHeight_);
  vt::OSStatus status =
      vt::CompressionSession::create(width, height, videoCodec_, &requirements, &sourceAttributes, &session);
  // Only settings that offer a fallback get a second attempt. Its status replaces the first one,
  // so the error thrown below reports the last attempt.
  if (status != 0) {
    if (std::optional<vnp::cf::Dict> fallback = settings_.fallbackEncoderRequirements()) {
      logger_->info()->log("Hardware compression session refused (" + std::to_string(status) +
                           "); retrying with a software encoder allowed");
      status = vt::CompressionSession::create(width, height, videoCodec_, &*fallback, &sourceAttributes, &session);
    }
  }
  if (status != 0)
    throw VideoToolboxFramePusherError(VideoToolboxFramePusherError::FailedToStartCompressionSession{status});
  // Covers a creation that reports success yet hands back no session.
  if (!session) throw VideoToolboxFramePusherError(VideoToolboxFramePusherError::CompressionSessionNil{});

  const vnp::cf::Dict properties = settings_.sessionProperties(outputWidth_, outputHeight_);
  if (compressed) {
    // Used for the log line alone; it stays 0 if the rate is absent or not stored as a 64-bit
    // integer.
    std::int64_t bits = 0;
    if (auto it = properties.find(vt::kCompressionPropertyKey_AverageBitRate); it != properties.end()) {
      if (const auto* value = it->second.get<std::int64_t>()) bits = *value;
    }
    logger_->info()->log("Rate control " + settings_.rateControl.description() + " resolved to " +
                         std::to_string(bits) + " bps average for w=" + std::to_string(outputWidth_) +
                         "/h=" + std::to_string(outputHeight_));
  }
  // Properties go in before preparation, so that the encoder allocates its resources with them in
  // force.
  if (status = session->setProperties(properties); status != 0) {
    throw VideoToolboxFramePusherError(VideoToolboxFramePusherError::FailedToSetCompressionSessionProperties{status});
  }
  if (status = session->prepareToEncodeFrames(); status != 0) {
    throw VideoToolboxFramePusherError(VideoToolboxFramePusherError::FailedToPrepareCompressionSession{status});
  }
  compressionSession_ = std::move(session);
}

std::shared_ptr<vnp::cv::PixelBuffer> VideoToolboxFramePusher::converted(
    const std::shared_ptr<vnp::cv::PixelBuffer>& pixelBuffer, bool logs) {
  // There is no converter before setup or after tearDown, and the frame then passes through
  // unchanged.
  if (!converter_) return pixelBuffer;
  PixelBufferConverter::Conversion conversion = converter_->convert(*pixelBuffer);
  return std::visit(
      Overloaded{
          [](PixelBufferConverter::Converted& done) -> std::shared_ptr<vnp::cv::PixelBuffer> {
            return std::move(done.pixelBuffer);
          },
          [&](const PixelBufferConverter::PoolFailed& failed) -> std::shared_ptr<vnp::cv::PixelBuffer> {
            if (logs) logger_->log("Failed to get a pixel buffer from the NV12 pool: " + std::to_string(failed.status));
            // The unconverted frame still goes to the session, so a failed conversion does not by
            // itself lose the frame.
            return pixelBuffer;
          },
          [&](const PixelBufferConverter::TransferFailed& failed) -> std::shared_ptr<vnp::cv::PixelBuffer> {
            if (logs) {
              logger_->log("VTPixelTransferSession BGRA→NV12 failed: " + std::to_string(failed.status) +
                           " — falling back to BGRA input");
            }
            return pixelBuffer;
          },
      },
      conversion);
}

// Returns true when the frame was submitted and its source read whole, and false when it was torn.
// A missing session or a refused submission throws instead.
bool VideoToolboxFramePusher::writeEncodedFrame(const std::shared_ptr<vnp::cv::PixelBuffer>& pixelBuffer,
                                                std::uint64_t frameNumber, double timeAtFirstFrame,
                                                double frameDuration, bool forceKeyFrame,
                                                const FrameReadVerdict& verdict) {
  if (!compressionSession_)
    throw VideoToolboxFramePusherError(VideoToolboxFramePusherError::MissingCompressionSession{});
  const Clock& clock = statsRecorder_->clock();
  const Clock::Instant start = clock.now();
  statsRecorder_->recordSubmissionStarting(start);
  // A transfer may finish writing the converted frame only at its first lock, or as encodeFrame reads
  // it; either comes before encodeFrame returns, while the caller still holds the source locked.
  std::shared_ptr<vnp::cv::PixelBuffer> frame = converted(pixelBuffer, true);
  // A JPEG stands alone, so it is read as it is encoded and withheld afterwards when torn; a frame
  // later ones are coded against cannot be taken back from the encoder, so it is read first.
  const bool standsAlone = videoCodec_ == vnp::cm::kVideoCodecType_JPEG;
  const bool readFirst = verdict.live() && !standsAlone;
  // The empty lock and unlock forces a pending transfer to finish, so the verdict asked next
  // covers the whole read of the source. Returning here keeps a torn frame out of the encoder's
  // reference chain.
  if (readFirst) {
    frame->lockBaseAddress(vnp::cv::kPixelBufferLock_ReadOnly);
    frame->unlockBaseAddress(vnp::cv::kPixelBufferLock_ReadOnly);
    if (!verdict.whole()) return false;
  }
  // The stamp is taken after conversion and counts from the first frame: a clock at 100.25 s with
  // a first frame at 100.0 s gives 250,000,000 ticks.
  const vnp::cm::Time presentationTime =
      vnp::cm::Time::makeWithSeconds(seconds(clock.now()) - timeAtFirstFrame, kTimescale);
  // An invalid time tells the encoder that the duration is unknown.
  const vnp::cm::Time duration =
      frameDuration > 0 ? vnp::cm::Time::makeWithSeconds(frameDuration, kTimescale) : vnp::cm::Time::invalid();
  std::optional<vnp::cf::Dict> options;
  // A decoder can only start at a key frame, so the first frame is always one.
  if (frameNumber == 0 || forceKeyFrame) options = vnp::cf::Dict{{vt::kEncodeFrameOptionKey_ForceKeyFrame, true}};

  // A weak reference keeps pending handlers from extending the pusher's life; an answer that
  // arrives after its destruction is ignored and not counted.
  std::weak_ptr<VideoToolboxFramePusher> weakSelf = weak_from_this();
  // Shared with the handler, which may run after this method has returned.
  auto told = std::make_shared<ReadVerdict>();
  const vt::OSStatus status = compressionSession_->encodeFrame(
      std::move(frame), presentationTime, duration, options ? &*options : nullptr,
      [weakSelf, told](vt::OSStatus result, vt::EncodeInfoFlags flags, std::shared_ptr<vnp::cm::SampleBuffer> sample) {
        auto self = weakSelf.lock();
        if (!self) return;
        // Only a frame that made a sample waits: a refused one is answered inside encodeFrame.
        if (sample && !told->awaitWhole()) return;
        // WriteFailed stands when the encoder reports no error or drop but gives no sample, or
        // when the consumer refuses it. A torn sample has already left above without an outcome;
        // recordTornFrame is the separate way to count one.
        EncoderStatsRecorder::Outcome outcome = EncoderStatsRecorder::WriteFailed{};
        if (result != 0) {
          outcome = EncoderStatsRecorder::EncodeError{result};
        } else if ((flags & vt::kEncodeInfo_FrameDropped) != 0) {
          outcome = EncoderStatsRecorder::Dropped{};
        } else if (sample && self->encodedSampleConsumer_->consume(*sample, *self->logger_)) {
          const auto& data = sample->dataBuffer();
          outcome = EncoderStatsRecorder::Written{data ? data->dataLength() : 0};
        }
        self->statsRecorder_->record(outcome);
      });
  // The session has read the frame's pixels by now.
  const bool whole = !verdict.live() || readFirst || verdict.whole();
  // This must precede the throw below: a handler already waiting with a sample would otherwise
  // block for good.
  told->give(whole);
  // The time runs from before the conversion, so it includes conversion, any early read and the
  // submission.
  statsRecorder_->recordEncodeSubmission(clock.now() - start);
  if (status != 0) throw VideoToolboxFramePusherError(VideoToolboxFramePusherError::FailedToCompress{status});
  return whole;
}

// Runs one key frame through conversion and encoding at time zero and discards the result, so the
// encoder has done its first work before real frames arrive. Neither the consumer nor the
// statistics see it, and conversion failures are not logged.
void VideoToolboxFramePusher::warm(const std::shared_ptr<vnp::cv::PixelBuffer>& pixelBuffer) {
  if (!compressionSession_)
    throw VideoToolboxFramePusherError(VideoToolboxFramePusherError::MissingCompressionSession{});
  const vnp::cf::Dict options{{vt::kEncodeFrameOptionKey_ForceKeyFrame, true}};
  const vt::OSStatus status =
      compressionSession_->encodeFrame(converted(pixelBuffer, false), vnp::cm::Time::make(0, kTimescale),
                                       vnp::cm::Time::invalid(), &options, [](auto...) {});
  if (status != 0) throw VideoToolboxFramePusherError(VideoToolboxFramePusherError::FailedToCompress{status});
  // An invalid time asks for all pending frames, so this returns only once the warming frame is
  // done.
  compressionSession_->completeFrames(vnp::cm::Time::invalid());
}

void VideoToolboxFramePusher::completeFrames() {
  if (compressionSession_) compressionSession_->completeFrames(vnp::cm::Time::invalid());
}

// Pending frames are completed before the session is invalidated, which lets their handlers
// deliver samples. Both pointers are cleared, so a second call does nothing and setup can run
// again.
void VideoToolboxFramePusher::tearDown() {
  if (compressionSession_) {
    compressionSession_->completeFrames(vnp::cm::Time::invalid());
    compressionSession_->invalidate();
    compressionSession_.reset();
  }
  if (converter_) {
    converter_->invalidate();
    converter_.reset();
  }
}

void VideoToolboxFramePusher::recordTornFrame() { statsRecorder_->recordTornFrame(); }

std::optional<VideoEncoderStats> VideoToolboxFramePusher::currentStats() const {
  return statsRecorder_->currentStats();
}

}  // namespace vn
