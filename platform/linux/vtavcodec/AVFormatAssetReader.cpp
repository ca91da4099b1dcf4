// Reads a movie back with libavformat's demuxer: the samples come as stored (length-prefixed NAL
// units), described by the parameter sets of the track's avcC or hvcC record.
extern "C" {
#include <libavformat/avformat.h>
}

#include <fstream>
#include <mutex>
#include <optional>

#include "vnp/av/AssetReader.h"
#include "vnp/av/AssetWriter.h"

namespace vnp::av {

namespace {

// Each failure here carries the same domain and code, so the text alone tells one cause from
// another.
fnd::ErrorRef makeError(const std::string& text) {
  return std::make_shared<fnd::Error>(kAVFoundationErrorDomain, kErrorUnknown,
                                      cf::Dict{{fnd::kLocalizedDescriptionKey, cf::Value(text)}});
}

std::string avText(int status) {
  char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(status, buffer, sizeof buffer);
  return buffer;
}

// The sets lie in one list in the order the record stores them. `nalLength` is the byte count of
// the length before each unit in the samples, 1 to 4.
struct ParameterSets {
  std::vector<cf::Data> sets;
  int nalLength = 4;
};

// Reads `count` length-prefixed sets at `offset`; false when they run past the end.
bool readSets(const std::uint8_t* bytes, std::size_t size, std::size_t& offset, std::size_t count,
              std::vector<cf::Data>& sets) {
  // Needs `offset <= size` on entry: the subtractions are unsigned and would wrap otherwise. Each
  // advance follows a check, so the rule still holds on return and the caller can go on from
  // `offset`.
  for (std::size_t i = 0; i < count; ++i) {
    if (size - offset < 2) return false;
    // Big-endian: bytes 00 19 give a length of 25, and `offset` moves 27 bytes in all.
    std::size_t length = (std::size_t{bytes[offset]} << 8) | bytes[offset + 1];
    offset += 2;
    if (size - offset < length) return false;
    sets.emplace_back(bytes + offset, bytes + offset + length);
    offset += length;
  }
  return true;
}

std::optional<ParameterSets> avcC(const std::uint8_t* bytes, std::size_t size) {
  if (size < 7 || bytes[0] != 1) return std::nullopt;
  ParameterSets result;
  // The low two bits hold the length size less one: 0xFF gives 3 + 1 = 4.
  result.nalLength = (bytes[4] & 3) + 1;
  std::size_t offset = 6;
  // A record that ends right after its first group of sets is refused, since the count byte of the
  // second group must still be read.
  if (!readSets(bytes, size, offset, bytes[5] & 0x1F, result.sets) || offset >= size) return std::nullopt;
  std::size_t ppsCount = bytes[offset++];
  if (!readSets(bytes, size, offset, ppsCount, result.sets)) return std::nullopt;
  return result;
}

// Walks the arrays after the 23 fixed bytes. Every array's sets go into one list, and the byte in
// front of each count, which tells the array's type, is passed over.
std::optional<ParameterSets> hvcC(const std::uint8_t* bytes, std::size_t size) {
  if (size < 23 || bytes[0] != 1) return std::nullopt;
  ParameterSets result;
  result.nalLength = (bytes[21] & 3) + 1;
  std::size_t arrays = bytes[22];
  std::size_t offset = 23;
  for (std::size_t i = 0; i < arrays; ++i) {
    if (size - offset < 3) return std::nullopt;
    std::size_t count = (std::size_t{bytes[offset + 1]} << 8) | bytes[offset + 2];
    offset += 3;
    if (!readSets(bytes, size, offset, count, result.sets)) return std::nullopt;
  }
  return result;
}

// What is wrong with the file's top-level boxes, or empty when each is whole: libavformat reads a
// movie cut short as far as it goes and takes the cut for its end.
std::string boxProblem(const std::string& path) {
  // Opened at the end so that `tellg` gives the file's size.
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) return "The movie cannot be opened.";
  const auto size = static_cast<std::uint64_t>(file.tellg());
  std::uint64_t offset = 0;
  while (offset < size) {
    std::uint8_t header[16] = {};
    file.seekg(static_cast<std::streamoff>(offset));
    file.read(reinterpret_cast<char*>(header), sizeof header);
    // Near the end of the file the 16-byte read comes up short and sets the stream's failure bits,
    // which would make the next seek fail. Whether enough header bytes were there is judged from
    // the sizes below.
    file.clear();
    if (size - offset < 8) return "The movie is cut short inside a box header.";
    std::uint64_t length = 0;
    for (int i = 0; i < 4; ++i) length = (length << 8) | header[i];
    const std::string type(header + 4, header + 8);
    // A length of 1 means that the real one follows the type as 64 bits.
    if (length == 1) {
      if (size - offset < 16) return "The movie is cut short inside its " + type + " box.";
      length = 0;
      for (int i = 8; i < 16; ++i) length = (length << 8) | header[i];
    } else if (length == 0) {
      length = size - offset;  // to the end of the file
    }
    // The length counts the header too. Without this check a 64-bit length of zero would leave
    // `offset` in place and the loop would never end.
    if (length < 8) return "The movie's " + type + " box is malformed.";
    // Compared with what is left, because `offset + length` could overflow: in a file of 1000
    // bytes, a box of 200 at 900 exceeds the remaining 100.
    if (length > size - offset) return "The movie is cut short inside its " + type + " box.";
    offset += length;
  }
  return {};
}

// Status moves from unknown to reading, then to completed, failed or cancelled, and never back.
// `open` takes no lock, so it must finish before the reader is shared.
class AVFormatAssetReader final : public AssetReader {
 public:
  ~AVFormatAssetReader() override {
    if (context_ != nullptr) avformat_close_input(&context_);
  }

  bool open(const std::string& path, fnd::ErrorRef* error) {
    int status = avformat_open_input(&context_, path.c_str(), nullptr, nullptr);
    if (status >= 0) status = avformat_find_stream_info(context_, nullptr);
    if (status < 0) {
      if (error != nullptr) *error = makeError("Cannot open the movie: " + avText(status));
      return false;
    }
    if (std::string problem = boxProblem(path); !problem.empty()) {
      if (error != nullptr) *error = makeError(problem);
      return false;
    }
    // Takes the first H.264 or HEVC track whose record yields a format description and passes over
    // the others. Finding none is not an error here: `format_` stays null and `startReading`
    // reports it.
    for (unsigned index = 0; index < context_->nb_streams; ++index) {
      const AVCodecParameters* parameters = context_->streams[index]->codecpar;
      if (parameters->codec_type != AVMEDIA_TYPE_VIDEO) continue;
      bool hevc = parameters->codec_id == AV_CODEC_ID_HEVC;
      if (!hevc && parameters->codec_id != AV_CODEC_ID_H264) continue;
      auto sets = hevc ? hvcC(parameters->extradata, parameters->extradata_size)
                       : avcC(parameters->extradata, parameters->extradata_size);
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
    // Reading starts once; a later call returns false and leaves the status as it was.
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
    // Null also follows the end, a failure or a cancel, so callers need `status` to tell them
    // apart.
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
      // Packets of other tracks are released before the next read reuses the same packet.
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
    // A reader that has already completed or failed keeps that status.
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
  // A time base of 1/n is kept exactly: 1200 ticks at 1/600 become 1200/600. Others are rescaled
  // to 90000 per second: 30 ticks at 1001/30000 last 1.001 s and become 90090.
  cm::Time time(std::int64_t ticks) const {
    if (ticks == AV_NOPTS_VALUE) return cm::Time::invalid();
    AVRational base = context_->streams[stream_]->time_base;
    if (base.num == 1) return cm::Time::make(ticks, base.den);
    return cm::Time::make(av_rescale_q(ticks, base, AVRational{1, 90000}), 90000);
  }

  std::shared_ptr<cm::SampleBuffer> makeSample(const AVPacket& packet) const {
    auto block = cm::BlockBuffer::createEmpty();
    // The bytes are copied because the caller unreferences the packet once the sample is made.
    if (block->appendMemoryBlock(std::vector<std::uint8_t>(packet.data, packet.data + packet.size)) != cm::kNoErr) {
      return nullptr;
    }
    // The order is duration, presentation, decode. A duration of zero means that it is unknown, so
    // it becomes invalid instead of a zero length.
    cm::SampleTimingInfo timing{packet.duration > 0 ? time(packet.duration) : cm::Time::invalid(), time(packet.pts),
                                time(packet.dts)};
    std::shared_ptr<cm::SampleBuffer> sample;
    if (cm::SampleBuffer::createReady(block, format_, 1, {timing}, {static_cast<std::size_t>(packet.size)}, &sample) !=
        cm::kNoErr) {
      return nullptr;
    }
    // Only packets that are not key frames are marked; a sample without the attachment counts as a
    // sync sample.
    if ((packet.flags & AV_PKT_FLAG_KEY) == 0) {
      auto* attachments = sample->sampleAttachmentsArray(true);
      (*attachments)[0] = cf::Dict{{cm::kSampleAttachmentKey_NotSync, cf::Value(true)}};
    }
    return sample;
  }

  mutable std::mutex mutex_;
  AVFormatContext* context_ = nullptr;
  // Set together with `format_`, so it is a valid index whenever reading can start.
  int stream_ = -1;
  std::shared_ptr<cm::FormatDescription> format_;
  AssetReaderStatus status_ = AssetReaderStatus::unknown;
  fnd::ErrorRef error_;
};

}  // namespace

}  // namespace vnp::av

extern "C" __attribute__((visibility("default"))) vnp::av::AssetReader* vnp_av_makeAssetReader(
    const std::string& path, vnp::fnd::ErrorRef* error) {
  // Owned here until `open` succeeds, so a failed open still closes the demuxer. On success the
  // caller takes over the raw pointer and must delete it.
  auto reader = std::make_unique<vnp::av::AVFormatAssetReader>();
  if (!reader->open(path, error)) return nullptr;
  return reader.release();
}
