// H.264 and HEVC through libavcodec's libx264 and libx265, in a library of its own that a
// compression session loads the first time it needs one.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../vt/FrameEncoder.h"
#include "vnbase/bytes/ByteWriter.h"

namespace vnp::vt {
namespace {

// Presentation times travel through the encoder in microseconds.
constexpr AVRational kTimeBase{1, 1'000'000};

bool isH264(cm::FourCharCode codec) { return codec == cm::kVideoCodecType_H264; }

// NAL unit type of the first byte of a unit.
int unitType(cm::FourCharCode codec, std::uint8_t header) {
  return isH264(codec) ? header & 0x1F : (header >> 1) & 0x3F;
}

bool isParameterSet(cm::FourCharCode codec, int type) {
  return isH264(codec) ? (type == 7 || type == 8) : (type >= 32 && type <= 34);
}

bool isAccessUnitDelimiter(cm::FourCharCode codec, int type) { return isH264(codec) ? type == 9 : type == 35; }

// The units of an annex-B byte stream, without their start codes.
std::vector<std::pair<const std::uint8_t*, std::size_t>> units(const std::uint8_t* data, std::size_t size) {
  std::vector<std::pair<const std::uint8_t*, std::size_t>> found;
  std::size_t i = 0;
  auto startCodeAt = [&](std::size_t at) {
    return at + 3 <= size && data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1;
  };
  std::size_t begin = std::string::npos;
  while (i < size) {
    if (startCodeAt(i)) {
      if (begin != std::string::npos) {
        std::size_t end = i;
        while (end > begin && data[end - 1] == 0) --end;  // a four-byte start code's leading zero
        found.emplace_back(data + begin, end - begin);
      }
      i += 3;
      begin = i;
    } else {
      ++i;
    }
  }
  if (begin != std::string::npos && begin < size) found.emplace_back(data + begin, size - begin);
  return found;
}

class AVCodecEncoder final : public FrameEncoder {
 public:
  AVCodecEncoder(cm::FourCharCode codec, int width, int height) : codec_(codec), width_(width), height_(height) {}
  ~AVCodecEncoder() override {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&context_);
  }

  OSStatus checkProperty(const std::string& key, const cf::Value& value) const override {
    double number = 0;
    auto isNumber = [&] {
      const double* read = numberValue(value, &number);
      return read != nullptr && std::isfinite(*read) && *read >= 0;
    };
    if (key == kCompressionPropertyKey_RealTime || key == kCompressionPropertyKey_AllowFrameReordering) {
      return value.is<bool>() ? 0 : kParameterErr;
    }
    if (key == kCompressionPropertyKey_AllowOpenGOP) {
      if (isH264(codec_)) return kPropertyNotSupportedErr;
      return value.is<bool>() ? 0 : kParameterErr;
    }
    if (key == kCompressionPropertyKey_MaxKeyFrameIntervalDuration ||
        key == kCompressionPropertyKey_ExpectedFrameRate || key == kCompressionPropertyKey_MaxFrameDelayCount ||
        key == kCompressionPropertyKey_AverageBitRate || key == kCompressionPropertyKey_Quality) {
      return isNumber() ? 0 : kParameterErr;
    }
    if (key == kCompressionPropertyKey_DataRateLimits) {
      const auto* limits = value.get<cf::Array>();
      if (limits == nullptr || limits->size() != 2) return kParameterErr;
      for (const cf::Value& element : *limits) {
        const double* read = numberValue(element, &number);
        if (read == nullptr || !(*read > 0) || !std::isfinite(*read)) return kParameterErr;
      }
      return 0;
    }
    if (key == kCompressionPropertyKey_ColorPrimaries || key == kCompressionPropertyKey_TransferFunction ||
        key == kCompressionPropertyKey_YCbCrMatrix || key == kCompressionPropertyKey_ProfileLevel) {
      return value.is<std::string>() ? 0 : kParameterErr;
    }
    if (key == kCompressionPropertyKey_H264EntropyMode) {
      if (!isH264(codec_)) return kPropertyNotSupportedErr;
      return value.is<std::string>() ? 0 : kParameterErr;
    }
    return kPropertyNotSupportedErr;
  }

  void applyProperty(const std::string& key, const cf::Value& value) override {
    double storage = 0;
    const double* number = numberValue(value, &storage);
    if (key == kCompressionPropertyKey_MaxKeyFrameIntervalDuration && number != nullptr) {
      keyFrameInterval_ = *number;
    } else if (key == kCompressionPropertyKey_ExpectedFrameRate && number != nullptr && *number >= 1) {
      frameRate_ = *number;
    } else if (key == kCompressionPropertyKey_MaxFrameDelayCount && number != nullptr) {
      maxFrameDelay_ = *number;
    } else if (key == kCompressionPropertyKey_AverageBitRate && number != nullptr) {
      bitRate_ = *number;
    } else if (key == kCompressionPropertyKey_DataRateLimits) {
      const auto& limits = *value.get<cf::Array>();
      double bytes = 0;
      double seconds = 1;
      bytes = *numberValue(limits[0], &bytes);
      seconds = *numberValue(limits[1], &seconds);
      maxRate_ = bytes * 8 / seconds;
      bufferBits_ = bytes * 8;
    } else if (key == kCompressionPropertyKey_YCbCrMatrix) {
      bt709_ = *value.get<std::string>() == kImageBufferYCbCrMatrix_ITU_R_709_2;
    } else if (key == kCompressionPropertyKey_TransferFunction) {
      sRGB_ = *value.get<std::string>() == kImageBufferTransferFunction_sRGB;
    }
  }

  OSStatus prepare() override {
    if (context_ != nullptr) return 0;
    const AVCodec* codec = avcodec_find_encoder_by_name(isH264(codec_) ? "libx264" : "libx265");
    if (codec == nullptr) return kCouldNotFindVideoEncoderErr;
    context_ = avcodec_alloc_context3(codec);
    if (frame_ == nullptr) frame_ = av_frame_alloc();
    if (packet_ == nullptr) packet_ = av_packet_alloc();
    if (context_ == nullptr || frame_ == nullptr || packet_ == nullptr) return kAllocationFailedErr;
    context_->width = width_;
    context_->height = height_;
    // x264 keeps its chroma interleaved as the buffer has it; x265 takes separate planes.
    context_->pix_fmt = isH264(codec_) ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
    context_->time_base = kTimeBase;
    context_->framerate = AVRational{static_cast<int>(std::lround(frameRate_)), 1};
    // Key frames come by presentation time (and on request), not by frame count.
    context_->gop_size = 1 << 20;
    context_->max_b_frames = 0;
    if (isH264(codec_) && maxFrameDelay_ == 0) {
      // As many slice threads as x264 finds cores for: with zero latency each frame is split into
      // slices encoded in parallel, so no frame waits for another. libavcodec's default is one.
      // x265 would take them as frame threads, which hold frames back.
      context_->thread_count = 0;
      context_->thread_type = FF_THREAD_SLICE;
    } else if (isH264(codec_)) {
      // Free to hold frames back: frame threads, each holding one frame, up to four of them.
      context_->thread_count = frameThreads();
      context_->thread_type = FF_THREAD_FRAME;
    }
    context_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (bitRate_ > 0) context_->bit_rate = static_cast<std::int64_t>(std::min(bitRate_, 1e15));
    if (maxRate_ > 0) {
      context_->rc_max_rate = static_cast<std::int64_t>(std::min(maxRate_, 1e15));
      context_->rc_buffer_size = static_cast<int>(std::min(bufferBits_, 2e9));
    }
    context_->color_range = AVCOL_RANGE_MPEG;
    if (bt709_) {
      context_->color_primaries = AVCOL_PRI_BT709;
      context_->colorspace = AVCOL_SPC_BT709;
    }
    if (sRGB_) context_->color_trc = AVCOL_TRC_IEC61966_2_1;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", isH264(codec_) ? "veryfast" : "ultrafast", 0);
    av_dict_set(&options, "tune", "zerolatency", 0);
    av_dict_set(&options, "forced-idr", "1", 0);
    av_dict_set(&options, "profile", isH264(codec_) ? "high" : "main", 0);
    if (!isH264(codec_)) {
      std::string parameters = "open-gop=0:log-level=error";
      // Free to hold frames back, x265 too encodes several frames at once (zerolatency alone gives it
      // one); libavcodec passes it no thread count, so it is one of its own parameters.
      if (maxFrameDelay_ != 0) parameters += ":frame-threads=" + std::to_string(frameThreads());
      av_dict_set(&options, "x265-params", parameters.c_str(), 0);
    }
    const int opened = avcodec_open2(context_, codec, &options);
    av_dict_free(&options);
    if (opened < 0) return kCouldNotFindVideoEncoderErr;
    if (!readParameterSets()) return kVideoEncoderMalfunctionErr;
    if (!isH264(codec_) && frame_->data[0] == nullptr) {
      frame_->format = AV_PIX_FMT_YUV420P;
      frame_->width = width_;
      frame_->height = height_;
      if (av_frame_get_buffer(frame_, 0) < 0) return kAllocationFailedErr;
    }
    return 0;
  }

  bool accepts(cv::OSType pixelFormat) const override {
    return pixelFormat == cv::kPixelFormatType_420YpCbCr8BiPlanarVideoRange;
  }

  EncodedFrames encode(cv::PixelBuffer& frame, cm::Time presentationTimeStamp, cm::Time duration,
                       bool forceKeyFrame) override {
    if (OSStatus status = prepare(); status != 0) return {status, {}};
    if (frame.pixelFormatType() != cv::kPixelFormatType_420YpCbCr8BiPlanarVideoRange) return {kParameterErr, {}};
    if (!fillFrame(frame)) return {kAllocationFailedErr, {}};
    const double seconds = presentationTimeStamp.isNumeric() ? presentationTimeStamp.seconds() : 0;
    std::int64_t pts = std::llround(seconds * 1e6);
    if (lastPts_ && pts <= *lastPts_) pts = *lastPts_ + 1;
    lastPts_ = pts;
    // An IDR once the key-frame interval has passed in presentation time: right for a cadence that
    // pushes only when something changed.
    const bool intervalPassed = !lastKeyFrameSeconds_ || seconds - *lastKeyFrameSeconds_ >= keyFrameInterval_;
    const bool key = forceKeyFrame || intervalPassed;
    if (key) lastKeyFrameSeconds_ = seconds;
    frame_->pts = pts;
    frame_->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    int sent = avcodec_send_frame(context_, frame_);
    if (isH264(codec_)) {
      // The buffer goes back to the caller now: a libavcodec that kept a reference to it would read
      // it after the caller unlocked it, so that counts as a failure rather than a race.
      if (av_buffer_get_ref_count(frame_->buf[0]) != 1) sent = -1;
      av_frame_unref(frame_);
    }
    if (sent < 0) return {kVideoEncoderMalfunctionErr, {}};
    pending_.push_back({presentationTimeStamp, duration});
    EncodedFrames result;
    if (!receive(&result.samples)) result.status = kVideoEncoderMalfunctionErr;
    return result;
  }

  std::vector<std::shared_ptr<cm::SampleBuffer>> flush() override {
    std::vector<std::shared_ptr<cm::SampleBuffer>> samples;
    if (context_ == nullptr || pending_.empty()) return samples;
    if (avcodec_send_frame(context_, nullptr) == 0) receive(&samples);
    // A drained encoder takes no more frames: the next one opens it afresh, with a key frame.
    avcodec_free_context(&context_);
    pending_.clear();
    lastKeyFrameSeconds_.reset();
    return samples;
  }

 private:
  struct Timing {
    cm::Time presentation;
    cm::Time duration;
  };

  // Frame threads when the encoder may hold frames back: as many as cores, two to four.
  static int frameThreads() { return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 4u)); }

  // The picture for the encoder. H.264 reads the buffer's own planes, lent without a copy (x264
  // copies the picture in before avcodec_send_frame returns); HEVC gets the chroma split.
  bool fillFrame(cv::PixelBuffer& frame) {
    std::uint8_t* luma = frame.baseAddressOfPlane(0);
    std::uint8_t* chroma = frame.baseAddressOfPlane(1);
    if (isH264(codec_)) {
      frame_->format = AV_PIX_FMT_NV12;
      frame_->width = width_;
      frame_->height = height_;
      frame_->data[0] = luma;
      frame_->data[1] = chroma;
      frame_->linesize[0] = static_cast<int>(frame.bytesPerRowOfPlane(0));
      frame_->linesize[1] = static_cast<int>(frame.bytesPerRowOfPlane(1));
      frame_->buf[0] = av_buffer_create(
          luma, static_cast<std::size_t>(frame_->linesize[0]) * height_, [](void*, std::uint8_t*) {}, nullptr,
          AV_BUFFER_FLAG_READONLY);
      return frame_->buf[0] != nullptr;
    }
    if (av_frame_make_writable(frame_) < 0) return false;
    for (int y = 0; y < height_; ++y) {
      std::memcpy(frame_->data[0] + y * frame_->linesize[0], luma + y * frame.bytesPerRowOfPlane(0), width_);
    }
    for (int y = 0; y < height_ / 2; ++y) {
      const std::uint8_t* in = chroma + y * frame.bytesPerRowOfPlane(1);
      std::uint8_t* cb = frame_->data[1] + y * frame_->linesize[1];
      std::uint8_t* cr = frame_->data[2] + y * frame_->linesize[2];
      for (int x = 0; x < width_ / 2; ++x) {
        cb[x] = in[2 * x];
        cr[x] = in[2 * x + 1];
      }
    }
    return true;
  }

  bool readParameterSets() {
    std::vector<cf::Data> sets;
    for (int wanted : isH264(codec_) ? std::vector<int>{7, 8} : std::vector<int>{32, 33, 34}) {
      for (auto [data, size] : units(context_->extradata, static_cast<std::size_t>(context_->extradata_size))) {
        if (size > 0 && unitType(codec_, data[0]) == wanted) {
          sets.emplace_back(data, data + size);
          break;
        }
      }
    }
    const OSStatus status = isH264(codec_)
                                ? cm::FormatDescription::createFromH264ParameterSets(sets, 4, &format_)
                                : cm::FormatDescription::createFromHEVCParameterSets(sets, 4, nullptr, &format_);
    return status == cm::kNoErr;
  }

  // Every packet the encoder has ready; false on an encoder failure.
  bool receive(std::vector<std::shared_ptr<cm::SampleBuffer>>* samples) {
    for (;;) {
      const int received = avcodec_receive_packet(context_, packet_);
      if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return true;
      if (received < 0) return false;
      samples->push_back(sample());
      av_packet_unref(packet_);
    }
  }

  // The packet as one sample of four-byte length-prefixed units, without parameter sets; null when
  // it cannot be made.
  std::shared_ptr<cm::SampleBuffer> sample() {
    Timing timing{cm::Time::invalid(), cm::Time::invalid()};
    if (!pending_.empty()) {
      timing = pending_.front();
      pending_.pop_front();
    }
    vnbase::ByteWriter bytes(static_cast<std::size_t>(packet_->size) + 16);
    for (auto [data, size] : units(packet_->data, static_cast<std::size_t>(packet_->size))) {
      if (size == 0) continue;
      const int type = unitType(codec_, data[0]);
      if (isParameterSet(codec_, type) || isAccessUnitDelimiter(codec_, type)) continue;
      bytes.bigEndian32(static_cast<std::uint32_t>(size));
      bytes.append(std::span(data, size));
    }
    if (bytes.size() == 0) return nullptr;
    const std::size_t length = bytes.size();
    auto block = cm::BlockBuffer::createEmpty();
    block->appendMemoryBlock(bytes.take());
    std::shared_ptr<cm::SampleBuffer> sample;
    const cm::SampleTimingInfo info{timing.duration, timing.presentation, cm::Time::invalid()};
    if (cm::SampleBuffer::createReady(std::move(block), format_, 1, {info}, {length}, &sample) != cm::kNoErr) {
      return nullptr;
    }
    if ((packet_->flags & AV_PKT_FLAG_KEY) == 0) {
      cf::Array* attachments = sample->sampleAttachmentsArray(true);
      if (attachments != nullptr && !attachments->empty()) {
        if (auto* dict = (*attachments)[0].get<cf::Dict>()) (*dict)[cm::kSampleAttachmentKey_NotSync] = true;
      }
    }
    return sample;
  }

  cm::FourCharCode codec_;
  int width_;
  int height_;
  double keyFrameInterval_ = 4.0;
  std::optional<double> maxFrameDelay_;
  double frameRate_ = 30;
  double bitRate_ = 0;
  double maxRate_ = 0;
  double bufferBits_ = 0;
  bool bt709_ = false;
  bool sRGB_ = false;
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  std::shared_ptr<cm::FormatDescription> format_;
  std::deque<Timing> pending_;
  std::optional<std::int64_t> lastPts_;
  std::optional<double> lastKeyFrameSeconds_;
};

}  // namespace
}  // namespace vnp::vt

extern "C" __attribute__((visibility("default"))) vnp::vt::FrameEncoder* vnp_vt_makeCompressedVideoEncoder(
    vnp::cm::FourCharCode codecType, int width, int height, vnp::vt::OSStatus* status) {
  *status = 0;
  // The encoders' own statistics would otherwise go to standard error, which the front end owns.
  av_log_set_level(AV_LOG_ERROR);
  return new vnp::vt::AVCodecEncoder(codecType, width, height);
}
