#include "vnp/vt/CompressionSession.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "FrameEncoder.h"
#include "platform/linux/cv/PendingConversion.h"
#include "vnbase/threading/ConditionVariable.h"
#include "vnp/vt/PixelTransferSession.h"

namespace vnp::vt {

CompressionSession::~CompressionSession() = default;

bool hardwareEncodersAvailable() {
  const char* setting = std::getenv("VNSIM_VT_HARDWARE");
  return setting == nullptr || std::strcmp(setting, "0") != 0;
}

std::unique_ptr<FrameEncoder> makeCompressedVideoEncoder(cm::FourCharCode codecType, int width, int height,
                                                         OSStatus* status);

namespace {

// A frame counts as in flight from its submission until its handler has returned.
constexpr std::size_t kMaximumFramesInFlight = 3;

struct Submission {
  std::shared_ptr<cv::PixelBuffer> image;
  cm::Time presentationTimeStamp;
  cm::Time duration;
  bool forceKeyFrame = false;
  CompressionSession::OutputHandler handler;
  // Encoded by the caller already; the output thread only delivers it.
  std::optional<EncodedFrames> encoded;
};

// What the output thread shares with the session; it outlives the session until the thread ends.
struct Pipeline {
  int width = 0;
  int height = 0;
  std::unique_ptr<FrameEncoder> encoder;
  // Held while the encoder works, by the output thread or by a caller encoding its frame itself.
  vnbase::Mutex encoding;
  std::shared_ptr<PixelTransferSession> converter;
  std::shared_ptr<cv::PixelBuffer> converted;

  vnbase::Mutex mutex;
  vnbase::ConditionVariable changed;
  std::deque<Submission> queue VN_GUARDED_BY(mutex);
  std::size_t inFlight VN_GUARDED_BY(mutex) = 0;
  // Frames the encoder took but has not given back yet. They are not in flight: the encoder's own
  // delay bounds them, and counting them would refuse every frame once it holds three.
  std::size_t held VN_GUARDED_BY(mutex) = 0;
  bool drainWanted VN_GUARDED_BY(mutex) = false;
  bool stopping VN_GUARDED_BY(mutex) = false;
  std::uint64_t dropped VN_GUARDED_BY(mutex) = 0;

  // Touched by the output thread alone: the handlers of the held frames, oldest first.
  std::deque<CompressionSession::OutputHandler> waiting;

  // Encodes frames in submission order until stopped; what is queued or held at the stop is still
  // given back.
  void run() {
    for (;;) {
      Submission next;
      {
        vnbase::MutexLock lock(mutex);
        while (!(stopping || !queue.empty() || (drainWanted && held > 0))) changed.wait(lock);
        if (queue.empty()) {
          const bool stop = stopping;
          drainWanted = false;
          lock.unlock();
          drain();
          if (stop) return;
          continue;
        }
        next = std::move(queue.front());
        queue.pop_front();
      }
      EncodedFrames frames = next.encoded ? std::move(*next.encoded) : encode(next);
      if (frames.status == 0) {
        waiting.push_back(std::move(next.handler));
        setHeld();
      }
      deliver(std::move(frames.samples));
      if (frames.status != 0) next.handler(frames.status, 0, nullptr);
      next.handler = nullptr;
      next.image.reset();
      {
        vnbase::MutexLock lock(mutex);
        --inFlight;
      }
      changed.notifyAll();
    }
  }

  // Each sample to the oldest waiting handler.
  void deliver(std::vector<std::shared_ptr<cm::SampleBuffer>> samples) {
    for (auto& sample : samples) {
      if (waiting.empty()) break;
      CompressionSession::OutputHandler handler = std::move(waiting.front());
      waiting.pop_front();
      handler(0, 0, std::move(sample));
      setHeld();
    }
  }

  void drain() {
    if (waiting.empty()) return;
    std::vector<std::shared_ptr<cm::SampleBuffer>> flushed;
    {
      vnbase::MutexLock lock(encoding);
      flushed = encoder->flush();
    }
    deliver(std::move(flushed));
    // Frames the encoder skipped.
    while (!waiting.empty()) {
      CompressionSession::OutputHandler handler = std::move(waiting.front());
      waiting.pop_front();
      handler(0, kEncodeInfo_FrameDropped, nullptr);
    }
    setHeld();
  }

  void setHeld() {
    {
      vnbase::MutexLock lock(mutex);
      held = waiting.size();
    }
    changed.notifyAll();
  }

  bool fits(const cv::PixelBuffer& frame) const {
    return frame.width() == static_cast<std::size_t>(width) && frame.height() == static_cast<std::size_t>(height) &&
           encoder->accepts(frame.pixelFormatType());
  }

  EncodedFrames encode(Submission& submission) {
    vnbase::MutexLock lock(encoding);
    cv::PixelBuffer* frame = submission.image.get();
    if (fits(*frame) && encoder->encodesPendingConversions()) {
      if (auto conversion = cv::PendingConversion::of(*frame)) {
        return encoder->encode(*conversion, submission.presentationTimeStamp, submission.duration,
                               submission.forceKeyFrame);
      }
    }
    if (!fits(*frame)) {
      // The platform converts a buffer of another size or format itself.
      if (!converted && cv::PixelBuffer::create(width, height, cv::kPixelFormatType_420YpCbCr8BiPlanarVideoRange,
                                                nullptr, &converted) != cv::kReturnSuccess) {
        return {kAllocationFailedErr, {}};
      }
      if (!converter) PixelTransferSession::create(&converter);
      if (OSStatus status = converter->transferImage(*frame, *converted); status != 0) return {status, {}};
      frame = converted.get();
    }
    frame->lockBaseAddress(cv::kPixelBufferLock_ReadOnly);
    EncodedFrames result;
    if (frame->baseAddress() == nullptr) {
      result.status = kParameterErr;
    } else {
      result = encoder->encode(*frame, submission.presentationTimeStamp, submission.duration, submission.forceKeyFrame);
    }
    frame->unlockBaseAddress(cv::kPixelBufferLock_ReadOnly);
    return result;
  }
};

class Session final : public CompressionSession {
 public:
  explicit Session(std::shared_ptr<Pipeline> pipeline)
      : pipeline_(std::move(pipeline)), thread_([pipeline = pipeline_] { pipeline->run(); }) {}

  ~Session() override {
    {
      vnbase::MutexLock lock(pipeline_->mutex);
      pipeline_->stopping = true;
    }
    pipeline_->changed.notifyAll();
    // A handler that drops the last reference runs on the output thread itself: let it end alone.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }

  OSStatus setProperties(const cf::Dict& properties) override {
    if (invalid_) return kInvalidSessionErr;
    for (const auto& [key, value] : properties) {
      if (OSStatus status = pipeline_->encoder->checkProperty(key, value); status != 0) return status;
    }
    for (const auto& [key, value] : properties) pipeline_->encoder->applyProperty(key, value);
    return 0;
  }

  OSStatus prepareToEncodeFrames() override { return invalid_ ? kInvalidSessionErr : pipeline_->encoder->prepare(); }

  OSStatus encodeFrame(std::shared_ptr<cv::PixelBuffer> imageBuffer, cm::Time presentationTimeStamp, cm::Time duration,
                       const cf::Dict* frameProperties, OutputHandler outputHandler) override {
    if (invalid_) return kInvalidSessionErr;
    if (!imageBuffer || !outputHandler) return kParameterErr;
    bool forceKeyFrame = false;
    if (frameProperties != nullptr) {
      for (const auto& [key, value] : *frameProperties) {
        if (key != kEncodeFrameOptionKey_ForceKeyFrame) return kPropertyNotSupportedErr;
        const auto* flag = value.get<bool>();
        if (flag == nullptr) return kParameterErr;
        forceKeyFrame = *flag;
      }
    }
    const bool converts = cv::PendingConversion::of(*imageBuffer) != nullptr;
    bool encodesHere = false;
    {
      vnbase::MutexLock lock(pipeline_->mutex);
      if (pipeline_->inFlight >= kMaximumFramesInFlight) {
        ++pipeline_->dropped;
        lock.unlock();
        // A reader that holds up the handlers costs frames, never memory.
        outputHandler(0, kEncodeInfo_FrameDropped, nullptr);
        return 0;
      }
      // Nothing in flight: the frame is encoded here, converted a band at a time while the band is in
      // cache, and its handler still runs on the output thread. Behind other frames it is converted
      // here and encoded there, so that a caller ahead of the encoder keeps both threads busy.
      encodesHere = converts && pipeline_->inFlight == 0 && pipeline_->encoder->encodesPendingConversions() &&
                    pipeline_->fits(*imageBuffer);
      ++pipeline_->inFlight;
    }
    Submission submission{std::move(imageBuffer), presentationTimeStamp,    duration,
                          forceKeyFrame,          std::move(outputHandler), std::nullopt};
    if (encodesHere) {
      submission.encoded = pipeline_->encode(submission);
    } else if (converts) {
      cv::PendingConversion::drawNow(*submission.image);
    }
    {
      vnbase::MutexLock lock(pipeline_->mutex);
      pipeline_->queue.push_back(std::move(submission));
    }
    pipeline_->changed.notifyAll();
    return 0;
  }

  OSStatus completeFrames(cm::Time) override {
    if (thread_.get_id() == std::this_thread::get_id()) return 0;
    vnbase::MutexLock lock(pipeline_->mutex);
    pipeline_->drainWanted = true;
    pipeline_->changed.notifyAll();
    while (!(pipeline_->inFlight == 0 && pipeline_->held == 0)) pipeline_->changed.wait(lock);
    // Not left standing for frames submitted later.
    pipeline_->drainWanted = false;
    return 0;
  }

  void invalidate() override { invalid_ = true; }

  std::uint64_t dropCount() const override {
    vnbase::MutexLock lock(pipeline_->mutex);
    return pipeline_->dropped;
  }

 private:
  std::shared_ptr<Pipeline> pipeline_;
  std::thread thread_;
  bool invalid_ = false;
};

// Reads the encoder requirements: whether hardware is required. Unknown keys and values of the
// wrong type fail.
OSStatus readRequirements(const cf::Dict* requirements, bool* requiresHardware) {
  *requiresHardware = false;
  if (requirements == nullptr) return 0;
  for (const auto& [key, value] : *requirements) {
    if (key != kVideoEncoderRequirement_RequireHardwareAcceleratedVideoEncoder &&
        key != kVideoEncoderRequirement_EnableHardwareAcceleratedVideoEncoder &&
        key != kVideoEncoderRequirement_EnableLowLatencyRateControl) {
      return kPropertyNotSupportedErr;
    }
    const auto* flag = value.get<bool>();
    if (flag == nullptr) return kParameterErr;
    if (key == kVideoEncoderRequirement_RequireHardwareAcceleratedVideoEncoder) *requiresHardware = *flag;
  }
  return 0;
}

}  // namespace

OSStatus CompressionSession::create(std::int32_t width, std::int32_t height, cm::FourCharCode codecType,
                                    const cf::Dict* encoderRequirements, const cf::Dict*,
                                    std::shared_ptr<CompressionSession>* out) {
  if (out == nullptr) return kParameterErr;
  // 4:2:0 needs whole pairs of pixels; the session never rounds a size the caller got wrong.
  if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0 ||
      static_cast<std::size_t>(width) > cv::kMaximumPixelBufferDimension ||
      static_cast<std::size_t>(height) > cv::kMaximumPixelBufferDimension) {
    return kParameterErr;
  }
  bool requiresHardware = false;
  if (OSStatus status = readRequirements(encoderRequirements, &requiresHardware); status != 0) return status;
  if (requiresHardware && !hardwareEncodersAvailable()) return kCouldNotFindVideoEncoderErr;

  auto pipeline = std::make_shared<Pipeline>();
  pipeline->width = width;
  pipeline->height = height;
  if (codecType == cm::kVideoCodecType_JPEG) {
    pipeline->encoder = makeJPEGEncoder(width, height);
  } else if (codecType == cm::kVideoCodecType_H264 || codecType == cm::kVideoCodecType_HEVC) {
    OSStatus status = kCouldNotFindVideoEncoderErr;
    pipeline->encoder = makeCompressedVideoEncoder(codecType, width, height, &status);
    if (!pipeline->encoder) return status;
  } else {
    return kCouldNotFindVideoEncoderErr;
  }
  *out = std::make_shared<Session>(std::move(pipeline));
  return 0;
}

}  // namespace vnp::vt
