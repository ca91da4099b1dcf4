#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <optional>
#include <vector>

#include "FrameEncoder.h"

namespace vnp::vt {

FrameEncoder::~FrameEncoder() = default;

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
      std::lock_guard lock(mutex_);
      if (!spare_.empty()) {
        std::uint8_t* memory = spare_.back();
        spare_.pop_back();
        return memory;
      }
    }
    return tjAlloc(static_cast<int>(capacity_));
  }
  void giveBack(std::uint8_t* memory) {
    std::lock_guard lock(mutex_);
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
  static constexpr std::size_t kKept = 4;
  std::size_t capacity_;
  std::mutex mutex_;
  std::vector<std::uint8_t*> spare_;
};

class JPEGEncoder final : public FrameEncoder {
 public:
  JPEGEncoder(int width, int height)
      : width_(width),
        height_(height),
        handle_(tjInitCompress()),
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
      return read != nullptr && std::isfinite(*read) && *read >= 0 ? 0 : kParameterErr;
    }
    return kPropertyNotSupportedErr;
  }

  void applyProperty(const std::string& key, const cf::Value& value) override {
    double storage = 0;
    const double* number = numberValue(value, &storage);
    if (number == nullptr) return;
    if (key == kCompressionPropertyKey_Quality) {
      quality_ = std::clamp(static_cast<int>(std::lround(*number * 100)), 1, 100);
    } else if (key == kCompressionPropertyKey_AverageBitRate) {
      averageBitRate_ = *number;
    } else if (key == kCompressionPropertyKey_ExpectedFrameRate && *number > 0) {
      frameRate_ = *number;
    }
  }

  OSStatus prepare() override { return handle_ == nullptr ? kVideoEncoderMalfunctionErr : 0; }
  bool accepts(cv::OSType pixelFormat) const override {
    return pixelFormat == cv::kPixelFormatType_32BGRA ||
           pixelFormat == cv::kPixelFormatType_420YpCbCr8BiPlanarVideoRange;
  }

  EncodedFrame encode(cv::PixelBuffer& frame, cm::Time presentationTimeStamp, cm::Time duration, bool) override {
    std::uint8_t* output = pool_->take();
    if (output == nullptr) return {kAllocationFailedErr, nullptr};
    unsigned long size = pool_->capacity();
    int result = -1;
    if (frame.pixelFormatType() == cv::kPixelFormatType_32BGRA) {
      result = tjCompress2(handle_, frame.baseAddress(), width_, static_cast<int>(frame.bytesPerRow()), height_,
                           TJPF_BGRX, &output, &size, TJSAMP_420, quality_, TJFLAG_NOREALLOC);
    } else {
      fillPlanes(frame);
      const std::uint8_t* planes[3] = {luma_.data(), cb_.data(), cr_.data()};
      const int strides[3] = {width_, width_ / 2, width_ / 2};
      result = tjCompressFromYUVPlanes(handle_, planes, width_, strides, height_, TJSAMP_420, &output, &size, quality_,
                                       TJFLAG_NOREALLOC);
    }
    if (result != 0) {
      pool_->giveBack(output);
      return {kVideoEncoderMalfunctionErr, nullptr};
    }
    steerQuality(size);
    auto block = cm::BlockBuffer::createEmpty();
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
    OSStatus status = cm::SampleBuffer::createReady(std::move(block), format_, 1, {timing}, {size}, &sample);
    return {status, std::move(sample)};
  }

 private:
  // One pass over the bi-planar frame: luma expanded to full range, chroma split into two planes and
  // expanded. Plain arithmetic rather than tables, so the compiler can use vector instructions.
  void fillPlanes(cv::PixelBuffer& frame) {
    const auto w = static_cast<std::size_t>(width_);
    const auto h = static_cast<std::size_t>(height_);
    luma_.resize(w * h);
    cb_.resize(w * h / 4);
    cr_.resize(w * h / 4);
    const std::uint8_t* lumaPlane = frame.baseAddressOfPlane(0);
    const std::uint8_t* chromaPlane = frame.baseAddressOfPlane(1);
    const std::size_t lumaStride = frame.bytesPerRowOfPlane(0);
    const std::size_t chromaStride = frame.bytesPerRowOfPlane(1);
    for (std::size_t y = 0; y < h; ++y) {
      const std::uint8_t* in = lumaPlane + y * lumaStride;
      std::uint8_t* out = luma_.data() + y * w;
      for (std::size_t x = 0; x < w; ++x) out[x] = expandLuma(in[x]);
    }
    for (std::size_t y = 0; y < h / 2; ++y) {
      const std::uint8_t* in = chromaPlane + y * chromaStride;
      std::uint8_t* blue = cb_.data() + y * (w / 2);
      std::uint8_t* red = cr_.data() + y * (w / 2);
      for (std::size_t x = 0; x < w / 2; ++x) {
        blue[x] = expandChroma(in[2 * x]);
        red[x] = expandChroma(in[2 * x + 1]);
      }
    }
  }

  // (y − 16) × 255 ÷ 219 and (c − 128) × 255 ÷ 224 + 128, rounded, in 8.8 fixed point.
  static std::uint8_t expandLuma(std::uint8_t value) {
    const int scaled = ((static_cast<int>(value) - 16) * 298 + 128) >> 8;
    return static_cast<std::uint8_t>(scaled < 0 ? 0 : (scaled > 255 ? 255 : scaled));
  }
  static std::uint8_t expandChroma(std::uint8_t value) {
    const int scaled = (((static_cast<int>(value) - 128) * 291 + 128) >> 8) + 128;
    return static_cast<std::uint8_t>(scaled < 0 ? 0 : (scaled > 255 ? 255 : scaled));
  }

  // With a bit rate, one quality step per frame toward bit rate ÷ 8 ÷ frame rate bytes.
  void steerQuality(unsigned long size) {
    if (!averageBitRate_ || *averageBitRate_ <= 0) return;
    const double target = *averageBitRate_ / 8 / frameRate_;
    if (static_cast<double>(size) > target * 1.1) quality_ = std::max(1, quality_ - 2);
    if (static_cast<double>(size) < target * 0.9) quality_ = std::min(100, quality_ + 2);
  }

  int width_;
  int height_;
  tjhandle handle_;
  std::shared_ptr<OutputPool> pool_;
  std::shared_ptr<cm::FormatDescription> format_;
  int quality_ = 75;
  std::optional<double> averageBitRate_;
  double frameRate_ = 30;
  std::vector<std::uint8_t> luma_;
  std::vector<std::uint8_t> cb_;
  std::vector<std::uint8_t> cr_;
};

}  // namespace

std::unique_ptr<FrameEncoder> makeJPEGEncoder(int width, int height) {
  return std::make_unique<JPEGEncoder>(width, height);
}

}  // namespace vnp::vt
