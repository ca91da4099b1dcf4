/*
 * Turns each frame into a JPEG image of its own and wraps it in a sample. BGRA frames go to
 * TurboJPEG, while video-range planar frames and conversions not yet carried out go to the planar
 * compressor. Both ways of encoding share one path: take memory from the pool, compress into it,
 * adjust the quality for the next frame, then hand the memory to the sample. The pool outlives no
 * encoder, but its samples may, so memory released late is freed instead of pooled.
 */
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include "FrameEncoder.h"
#include "PlanarJPEGCompressor.h"
#include "vnbase/threading/Mutex.h"

namespace vnp::vt {

FrameEncoder::~FrameEncoder() = default;

// The result points into `value` or at `*storage`, so both must outlive its use. `*storage` is
// written only for an integer, and null means the value holds neither kind of number.
const double* numberValue(const cf::Value& value, double* storage) {
  if (const auto* real = value.get<double>()) return real;
  if (const auto* integer = value.get<std::int64_t>()) {
    *storage = static_cast<double>(*integer);
    return storage;
  }
  return nullptr;
}

namespace {

// Output memory for compressed images, each big enough for the worst case at the session's size so
// that the compressor never reallocates. A sample's block buffer borrows one and gives it back
// when the sample is released, so the JPEG is never copied and no frame allocates.
class OutputPool : public std::enable_shared_from_this<OutputPool> {
 public:
  explicit OutputPool(std::size_t capacity) : capacity_(capacity) {}

  std::uint8_t* take() {
    {
      vnbase::MutexLock lock(mutex_);
      if (!spare_.empty()) {
        std::uint8_t* memory = spare_.back();
        spare_.pop_back();
        return memory;
      }
    }
    // Allocated after the lock is released, so a slow allocation does not hold up a sample giving
    // memory back. Null on failure, which compressed() checks.
    return tjAlloc(static_cast<int>(capacity_));
  }
  void giveBack(std::uint8_t* memory) {
    vnbase::MutexLock lock(mutex_);
    if (spare_.size() < kKept) {
      spare_.push_back(memory);
      return;
    }
    tjFree(memory);
  }
  ~OutputPool() {
    for (std::uint8_t* memory : spare_) tjFree(memory);
  }
  std::size_t capacity() const { return capacity_; }

 private:
  // Bounds the idle memory: if seven buffers come back to an empty pool, four are kept and three
  // freed.
  static constexpr std::size_t kKept = 4;
  std::size_t capacity_;
  vnbase::Mutex mutex_;
  std::vector<std::uint8_t*> spare_ VN_GUARDED_BY(mutex_);
};

class JPEGEncoder final : public FrameEncoder {
 public:
  JPEGEncoder(int width, int height)
      : width_(width),
        height_(height),
        handle_(tjInitCompress()),
        planar_(width, height),
        pool_(std::make_shared<OutputPool>(tjBufSize(width, height, TJSAMP_420))),
        format_(cm::FormatDescription::makeVideo(cm::kVideoCodecType_JPEG, {width, height})) {}
  ~JPEGEncoder() override {
    if (handle_ != nullptr) tjDestroy(handle_);
  }

  OSStatus checkProperty(const std::string& key, const cf::Value& value) const override {
    double number = 0;
    if (key == kCompressionPropertyKey_RealTime) return value.is<bool>() ? 0 : kParameterErr;
    if (key == kCompressionPropertyKey_MaxKeyFrameIntervalDuration ||
        key == kCompressionPropertyKey_ExpectedFrameRate || key == kCompressionPropertyKey_Quality ||
        key == kCompressionPropertyKey_AverageBitRate) {
      const double* read = numberValue(value, &number);
      // NaN and infinity must stop here, because applyProperty() rounds and divides without
      // checking for them.
      return read != nullptr && std::isfinite(*read) && *read >= 0 ? 0 : kParameterErr;
    }
    return kPropertyNotSupportedErr;
  }

  void applyProperty(const std::string& key, const cf::Value& value) override {
    double storage = 0;
    const double* number = numberValue(value, &storage);
    if (number == nullptr) return;
    if (key == kCompressionPropertyKey_Quality) {
      // A quality of 0.6 becomes 60, 0 becomes 1 and 1.5 becomes 100. With a bit rate set, this is
      // only where steering starts from.
      quality_ = std::clamp(static_cast<int>(std::lround(*number * 100)), 1, 100);
    } else if (key == kCompressionPropertyKey_AverageBitRate) {
      averageBitRate_ = *number;
    } else if (key == kCompressionPropertyKey_ExpectedFrameRate && *number > 0) {
      // Zero is skipped and the old rate kept, since steerQuality() divides by it.
      frameRate_ = *number;
    }
  }

  // The constructor cannot return a status, so a handle that failed to open is reported here.
  OSStatus prepare() override { return handle_ == nullptr ? kVideoEncoderMalfunctionErr : 0; }
  bool accepts(cv::OSType pixelFormat) const override {
    return pixelFormat == cv::kPixelFormatType_32BGRA ||
           pixelFormat == cv::kPixelFormatType_420YpCbCr8BiPlanarVideoRange;
  }

  EncodedFrames encode(cv::PixelBuffer& frame, cm::Time presentationTimeStamp, cm::Time duration, bool) override {
    return compressed(presentationTimeStamp, duration, [&](std::uint8_t* output, std::size_t* size) {
      if (frame.pixelFormatType() != cv::kPixelFormatType_32BGRA) {
        return planar_.compress(frame, quality_, output, pool_->capacity(), size);
      }
      unsigned long written = pool_->capacity();
      // `output` is the lambda's own copy, so the caller would not see a new address;
      // TJFLAG_NOREALLOC keeps TurboJPEG from replacing the buffer.
      const bool done = tjCompress2(handle_, frame.baseAddress(), width_, static_cast<int>(frame.bytesPerRow()),
                                    height_, TJPF_BGRX, &output, &written, TJSAMP_420, quality_, TJFLAG_NOREALLOC) == 0;
      *size = written;
      return done;
    });
  }

  bool encodesPendingConversions() const override { return true; }
  EncodedFrames encode(const cv::PendingConversion& conversion, cm::Time presentationTimeStamp, cm::Time duration,
                       bool) override {
    // Reads the conversion's BGRA pixels directly, so the planar buffer it was meant to fill is
    // never drawn for this.
    return compressed(presentationTimeStamp, duration, [&](std::uint8_t* output, std::size_t* size) {
      return planar_.compress(conversion, quality_, output, pool_->capacity(), size);
    });
  }

 private:
  // A sample of the image `compress(output, &size)` writes into memory of the pool.
  template <typename Compress>
  EncodedFrames compressed(cm::Time presentationTimeStamp, cm::Time duration, Compress compress) {
    std::uint8_t* output = pool_->take();
    if (output == nullptr) return {kAllocationFailedErr, {}};
    std::size_t size = 0;
    if (!compress(output, &size)) {
      // No block owns the memory yet, so it has to go back by hand.
      pool_->giveBack(output);
      return {kVideoEncoderMalfunctionErr, {}};
    }
    steerQuality(size);
    auto block = cm::BlockBuffer::createEmpty();
    // A weak reference, so that a sample held for long does not keep the pool and its spare
    // buffers alive.
    std::weak_ptr<OutputPool> pool = pool_;
    block->appendMemoryBlock(output, size, [pool, output] {
      if (auto owner = pool.lock()) {
        owner->giveBack(output);
      } else {
        tjFree(output);
      }
    });
    std::shared_ptr<cm::SampleBuffer> sample;
    cm::SampleTimingInfo timing{duration, presentationTimeStamp, cm::Time::invalid()};
    if (OSStatus status = cm::SampleBuffer::createReady(std::move(block), format_, 1, {timing}, {size}, &sample);
        status != 0) {
      return {status, {}};
    }
    return {0, {std::move(sample)}};
  }

  // With a bit rate, one quality step per frame toward bit rate ÷ 8 ÷ frame rate bytes.
  void steerQuality(std::size_t size) {
    if (!averageBitRate_ || *averageBitRate_ <= 0) return;
    // At 8,000,000 bits per second and 30 frames per second the target is 33,333 bytes. An image
    // above about 36,667 lowers the quality by 2, one below 30,000 raises it by 2, and sizes
    // between leave it alone, so it does not swing around the target.
    const double target = *averageBitRate_ / 8 / frameRate_;
    if (static_cast<double>(size) > target * 1.1) quality_ = std::max(1, quality_ - 2);
    if (static_cast<double>(size) < target * 0.9) quality_ = std::min(100, quality_ + 2);
  }

  int width_;
  int height_;
  tjhandle handle_;
  PlanarJPEGCompressor planar_;
  std::shared_ptr<OutputPool> pool_;
  // Made once and shared by the samples, as the size is fixed for the encoder's life.
  std::shared_ptr<cm::FormatDescription> format_;
  int quality_ = 75;
  std::optional<double> averageBitRate_;
  double frameRate_ = 30;
};

}  // namespace

std::unique_ptr<FrameEncoder> makeJPEGEncoder(int width, int height) {
  return std::make_unique<JPEGEncoder>(width, height);
}

}  // namespace vnp::vt
