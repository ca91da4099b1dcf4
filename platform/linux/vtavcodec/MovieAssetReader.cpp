// Reads a movie back with libavformat's demuxer: the samples come as stored (length-prefixed NAL
// units), described by the parameter sets of the track's avcC or hvcC record.
extern "C" {
#include <libavformat/avformat.h>
}
#include <fcntl.h>

#include <fstream>
#include <mutex>
#include <optional>

#include "platform/linux/vtavcodec/MovieBoxes.h"
#include "vnp/av/AssetReader.h"
#include "vnp/av/AssetWriter.h"
#include "vnp/posix/File.h"

namespace vnp::av {

namespace {

fnd::ErrorRef makeError(const std::string& text) {
  return std::make_shared<fnd::Error>(kAVFoundationErrorDomain, kErrorUnknown,
                                      cf::Dict{{fnd::kLocalizedDescriptionKey, cf::Value(text)}});
}

std::string avText(int status) {
  char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(status, buffer, sizeof buffer);
  return buffer;
}

class AVFormatAssetReader final : public AssetReader {
 public:
  ~AVFormatAssetReader() override {
    if (context_ != nullptr) avformat_close_input(&context_);
  }

  bool open(const std::string& path, fnd::ErrorRef* error) {
    // Only a regular file: the demuxer would wait for ever on a FIFO and read a device without end.
    // It opens the file checked here, through its descriptor, so nothing can be put in its place.
    posix::FileFailure failure;
    const posix::Descriptor file = posix::openRegularFile(path, O_RDONLY, 0, &failure);
    if (!file) {
      if (error != nullptr) *error = makeError("Cannot open the movie: " + failure.description());
      return false;
    }
    const std::string opened = "/proc/self/fd/" + std::to_string(file.get());
    std::ifstream movie(opened, std::ios::binary | std::ios::ate);
    if (!movie) {
      if (error != nullptr) *error = makeError("The movie cannot be opened.");
      return false;
    }
    const auto size = static_cast<std::uint64_t>(movie.tellg());
    // The demuxer walks every box too, at a cost a box, and makes room for the entries a box
    // counts before it reads them: a movie that claims more than its bytes hold is refused before
    // the demuxer starts. A foreign file is still the demuxer's to name.
    const BoxesProblem boxes = boxProblem(movie, size);
    if (boxes.tooMany) {
      if (error != nullptr) *error = makeError(boxes.text);
      return false;
    }
    // Only the movie demuxer: a probe would hand a playlist to a demuxer that opens the files and
    // addresses it names, a walk of boxes knowing nothing of them.
    int status = avformat_open_input(&context_, opened.c_str(), av_find_input_format("mov"), nullptr);
    if (status >= 0) status = avformat_find_stream_info(context_, nullptr);
    if (status < 0) {
      if (error != nullptr) *error = makeError("Cannot open the movie: " + avText(status));
      return false;
    }
    if (!boxes.text.empty()) {
      if (error != nullptr) *error = makeError(boxes.text);
      return false;
    }
    for (unsigned index = 0; index < context_->nb_streams; ++index) {
      const AVCodecParameters* parameters = context_->streams[index]->codecpar;
      if (parameters->codec_type != AVMEDIA_TYPE_VIDEO) continue;
      bool hevc = parameters->codec_id == AV_CODEC_ID_HEVC;
      if (!hevc && parameters->codec_id != AV_CODEC_ID_H264) continue;
      const auto extradata = static_cast<std::size_t>(std::max(parameters->extradata_size, 0));
      const std::span<const std::uint8_t> record(parameters->extradata, extradata);
      auto sets = hevc ? hvcCParameterSets(record) : avcCParameterSets(record);
      std::shared_ptr<cm::FormatDescription> format;
      cm::OSStatus made =
          !sets  ? cm::kFormatDescriptionError_InvalidParameter
          : hevc ? cm::FormatDescription::createFromHEVCParameterSets(sets->sets, sets->nalLength, nullptr, &format)
                 : cm::FormatDescription::createFromH264ParameterSets(sets->sets, sets->nalLength, &format);
      if (made != cm::kNoErr) continue;
      stream_ = static_cast<int>(index);
      format_ = format;
      break;
    }
    return true;
  }

  std::vector<std::shared_ptr<cm::FormatDescription>> videoFormatDescriptions() const override {
    if (format_ == nullptr) return {};
    return {format_};
  }

  bool startReading() override {
    std::lock_guard lock(mutex_);
    if (status_ != AssetReaderStatus::unknown) return false;
    if (format_ == nullptr) {
      status_ = AssetReaderStatus::failed;
      error_ = makeError("The movie has no video track to read.");
      return false;
    }
    status_ = AssetReaderStatus::reading;
    return true;
  }

  std::shared_ptr<cm::SampleBuffer> copyNextSampleBuffer() override {
    std::lock_guard lock(mutex_);
    if (status_ != AssetReaderStatus::reading) return nullptr;
    AVPacket* packet = av_packet_alloc();
    std::shared_ptr<cm::SampleBuffer> sample;
    for (;;) {
      int status = av_read_frame(context_, packet);
      if (status == AVERROR_EOF) {
        status_ = AssetReaderStatus::completed;
        break;
      }
      if (status < 0) {
        status_ = AssetReaderStatus::failed;
        error_ = makeError("Cannot read the movie: " + avText(status));
        break;
      }
      if (packet->stream_index != stream_) {
        av_packet_unref(packet);
        continue;
      }
      sample = makeSample(*packet);
      av_packet_unref(packet);
      if (sample == nullptr) {
        status_ = AssetReaderStatus::failed;
        error_ = makeError("A sample of the movie is malformed.");
      }
      break;
    }
    av_packet_free(&packet);
    return sample;
  }

  void cancelReading() override {
    std::lock_guard lock(mutex_);
    if (status_ == AssetReaderStatus::reading) status_ = AssetReaderStatus::cancelled;
  }

  AssetReaderStatus status() const override {
    std::lock_guard lock(mutex_);
    return status_;
  }

  fnd::ErrorRef error() const override {
    std::lock_guard lock(mutex_);
    return error_;
  }

 private:
  cm::Time time(std::int64_t ticks) const {
    if (ticks == AV_NOPTS_VALUE) return cm::Time::invalid();
    AVRational base = context_->streams[stream_]->time_base;
    if (base.num == 1) return cm::Time::make(ticks, base.den);
    return cm::Time::make(av_rescale_q(ticks, base, AVRational{1, 90000}), 90000);
  }

  std::shared_ptr<cm::SampleBuffer> makeSample(const AVPacket& packet) const {
    auto block = cm::BlockBuffer::createEmpty();
    if (block->appendMemoryBlock(std::vector<std::uint8_t>(packet.data, packet.data + packet.size)) != cm::kNoErr) {
      return nullptr;
    }
    cm::SampleTimingInfo timing{packet.duration > 0 ? time(packet.duration) : cm::Time::invalid(), time(packet.pts),
                                time(packet.dts)};
    std::shared_ptr<cm::SampleBuffer> sample;
    if (cm::SampleBuffer::createReady(block, format_, 1, {timing}, {static_cast<std::size_t>(packet.size)}, &sample) !=
        cm::kNoErr) {
      return nullptr;
    }
    if ((packet.flags & AV_PKT_FLAG_KEY) == 0) {
      auto* attachments = sample->sampleAttachmentsArray(true);
      (*attachments)[0] = cf::Dict{{cm::kSampleAttachmentKey_NotSync, cf::Value(true)}};
    }
    return sample;
  }

  mutable std::mutex mutex_;
  AVFormatContext* context_ = nullptr;
  int stream_ = -1;
  std::shared_ptr<cm::FormatDescription> format_;
  AssetReaderStatus status_ = AssetReaderStatus::unknown;
  fnd::ErrorRef error_;
};

}  // namespace

}  // namespace vnp::av

extern "C" __attribute__((visibility("default"))) vnp::av::AssetReader* vnp_av_makeAssetReader(
    const std::string& path, vnp::fnd::ErrorRef* error) {
  auto reader = std::make_unique<vnp::av::AVFormatAssetReader>();
  if (!reader->open(path, error)) return nullptr;
  return reader.release();
}
