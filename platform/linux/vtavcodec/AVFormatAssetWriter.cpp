// The movie writer on libavformat's QuickTime/MPEG-4 muxer. Samples are copied as they are; only
// their NAL unit framing changes, to the start codes the muxer expects beside Annex B parameter
// sets (it writes the avcC/hvcC record and the length prefixes back itself).
extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "MovieChapterTrack.h"
#include "vnbase/bytes/ByteReader.h"
#include "vnbase/bytes/ByteWriter.h"
#include "vnbase/threading/ConditionVariable.h"
#include "vnp/av/AssetWriter.h"
#include "vnp/posix/Thread.h"

namespace vnp::av {

namespace {

constexpr AVRational kTrackTimeBase{1, 90000};

fnd::ErrorRef makeError(std::int64_t code, const std::string& text) {
  return std::make_shared<fnd::Error>(kAVFoundationErrorDomain, code,
                                      cf::Dict{{fnd::kLocalizedDescriptionKey, cf::Value(text)}});
}

std::string avText(int status) {
  char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(status, buffer, sizeof buffer);
  return buffer;
}

// The description's parameter sets, each behind a start code; empty when it has none.
std::vector<std::uint8_t> annexBParameterSets(const cm::FormatDescription& description, int* nalLength) {
  vnbase::ByteWriter bytes;
  bool hevc = description.mediaSubType() == cm::kVideoCodecType_HEVC;
  for (std::size_t index = 0;; ++index) {
    const std::uint8_t* pointer = nullptr;
    std::size_t size = 0;
    std::size_t count = 0;
    cm::OSStatus status = hevc ? description.getHEVCParameterSetAtIndex(index, &pointer, &size, &count, nalLength)
                               : description.getH264ParameterSetAtIndex(index, &pointer, &size, &count, nalLength);
    if (status != cm::kNoErr || pointer == nullptr) break;
    bytes.bigEndian32(1);  // start code
    bytes.append(std::span(pointer, size));
    if (index + 1 >= count) break;
  }
  return bytes.take();
}

// Length-prefixed NAL units to start codes; false when a length runs past the end.
bool toAnnexB(const std::vector<std::uint8_t>& bytes, int nalLength, vnbase::ByteWriter& out) {
  vnbase::ByteReader units(bytes);
  while (units.remaining() > 0) {
    if (units.remaining() < static_cast<std::size_t>(nalLength)) return false;
    const std::uint64_t length = units.bigEndian(nalLength);
    if (length > units.remaining()) return false;
    out.bigEndian32(1);  // start code
    out.append(units.take(length));
  }
  return true;
}

bool isSync(cm::SampleBuffer& sample) {
  const cf::Array* attachments = sample.sampleAttachmentsArray(false);
  if (attachments == nullptr || attachments->empty() || !attachments->front().is<cf::Dict>()) return true;
  return !attachments->front().get<cf::Dict>()->contains(cm::kSampleAttachmentKey_NotSync);
}

class AVFormatAssetWriter;

class VideoSink final : public InputSink {
 public:
  explicit VideoSink(AVFormatAssetWriter& writer) : writer_(writer) {}
  bool isReadyForMoreMediaData() const override;
  bool append(cm::SampleBuffer& sample) override;
  void markAsFinished() override;

 private:
  AVFormatAssetWriter& writer_;
};

class TextSink final : public InputSink {
 public:
  explicit TextSink(AVFormatAssetWriter& writer) : writer_(writer) {}
  bool isReadyForMoreMediaData() const override;
  bool append(cm::SampleBuffer& sample) override;
  void markAsFinished() override;

 private:
  AVFormatAssetWriter& writer_;
};

// A real-time writer: inputs hand their samples to a bounded queue that the writer's own thread
// drains into the file, and an input is not ready while the queue is full.
class AVFormatAssetWriter final : public AssetWriter {
 public:
  // About half a second of video at 60 frames per second.
  static constexpr std::size_t kQueueCapacity = 32;

  AVFormatAssetWriter(std::string path, FileType fileType) : path_(std::move(path)), fileType_(fileType) {}
  ~AVFormatAssetWriter() override {
    stopThread();
    if (video_ != nullptr) video_->attach(nullptr);
    if (text_ != nullptr) text_->attach(nullptr);
    close();
  }

  void setMovieFragmentInterval(cm::Time interval) override {
    vnbase::MutexLock lock(mutex_);
    fragmentInterval_ = interval;
  }

  bool canAdd(const AssetWriterInput& input) const override {
    vnbase::MutexLock lock(mutex_);
    const auto& hint = input.sourceFormatHint();
    if (input.mediaType() == cm::kMediaType_Text) {
      // Text goes into a track of its own after the video; one is enough for chapters.
      return status_ == AssetWriterStatus::unknown && text_ == nullptr && hint != nullptr &&
             hint->mediaType() == cm::kMediaType_Text;
    }
    return status_ == AssetWriterStatus::unknown && video_ == nullptr && input.mediaType() == cm::kMediaType_Video &&
           hint != nullptr &&
           (hint->mediaSubType() == cm::kVideoCodecType_H264 || hint->mediaSubType() == cm::kVideoCodecType_HEVC);
  }

  void add(const std::shared_ptr<AssetWriterInput>& input) override {
    if (!canAdd(*input)) return;
    vnbase::MutexLock lock(mutex_);
    if (input->mediaType() == cm::kMediaType_Text) {
      text_ = input;
      input->attach(std::make_shared<TextSink>(*this));
    } else {
      video_ = input;
      input->attach(std::make_shared<VideoSink>(*this));
    }
  }

  bool startWriting() override {
    vnbase::MutexLock lock(mutex_);
    if (status_ != AssetWriterStatus::unknown) return false;
    if (video_ == nullptr) return failLocked(kErrorUnknown, "The movie has no video input.");
    const cm::FormatDescription& hint = *video_->sourceFormatHint();
    const char* format = fileType_ == FileType::mpeg4 ? "mp4" : "mov";
    int status = avformat_alloc_output_context2(&context_, nullptr, format, path_.c_str());
    if (status < 0) return failLocked(kErrorUnknown, "Cannot set up the movie: " + avText(status));
    AVStream* stream = avformat_new_stream(context_, nullptr);
    if (stream == nullptr) return failLocked(kErrorUnknown, "Cannot add the video track.");
    stream->time_base = kTrackTimeBase;
    AVCodecParameters* parameters = stream->codecpar;
    parameters->codec_type = AVMEDIA_TYPE_VIDEO;
    parameters->codec_id = hint.mediaSubType() == cm::kVideoCodecType_HEVC ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
    if (parameters->codec_id == AV_CODEC_ID_HEVC) parameters->codec_tag = MKTAG('h', 'v', 'c', '1');
    parameters->width = hint.dimensions().width;
    parameters->height = hint.dimensions().height;
    std::vector<std::uint8_t> extradata = annexBParameterSets(hint, &nalLength_);
    if (extradata.empty()) return failLocked(kErrorInvalidSourceMedia, "The video format has no parameter sets.");
    parameters->extradata = static_cast<std::uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::copy(extradata.begin(), extradata.end(), parameters->extradata);
    parameters->extradata_size = static_cast<int>(extradata.size());
    status = avio_open(&context_->pb, path_.c_str(), AVIO_FLAG_WRITE);
    if (status < 0) return failLocked(kErrorUnknown, "Cannot create the movie file: " + avText(status));
    AVDictionary* options = nullptr;
    // The movie's own times (its edits) in the track's timescale, so that an edit delaying the
    // first sample says exactly when it starts.
    av_dict_set_int(&options, "movie_timescale", kTrackTimeBase.den, 0);
    // A text track is appended once the video is complete, which needs the moov at the end.
    fragmented_ = text_ == nullptr && fragmentInterval_.isNumeric() && fragmentInterval_.seconds() > 0;
    if (fragmented_) {
      // Each fragment reaches the file when it is complete, so that a copy taken then is readable.
      context_->flags |= AVFMT_FLAG_FLUSH_PACKETS;
      context_->flush_packets = 1;
      av_dict_set(&options, "movflags", "empty_moov+default_base_moof", 0);
      av_dict_set_int(&options, "frag_duration", static_cast<std::int64_t>(fragmentInterval_.seconds() * 1e6), 0);
    }
    status = avformat_write_header(context_, &options);
    av_dict_free(&options);
    if (status < 0) return failLocked(kErrorUnknown, "Cannot write the movie header: " + avText(status));
    avio_flush(context_->pb);
    streamTimeBase_ = context_->streams[0]->time_base;
    status_ = AssetWriterStatus::writing;
    // From here on only the writer's thread touches the muxer, until it has ended.
    thread_ = std::thread([this] { drain(); });
    return true;
  }

  void startSession(cm::Time sourceTime) override {
    vnbase::MutexLock lock(mutex_);
    sessionStart_ = sourceTime;
  }

  void finishWriting(std::function<void()> completion) override {
    {
      vnbase::MutexLock lock(mutex_);
      if (thread_.joinable() && !stopping_ && !finishing_) {
        // The thread writes what is queued, completes the file and calls back.
        finishing_ = true;
        completion_ = std::move(completion);
        wake_.notifyAll();
        return;
      }
      if (status_ != AssetWriterStatus::failed) failLocked(kErrorUnknown, "The movie was not being written.");
    }
    if (completion) completion();
  }

  void cancelWriting() override {
    {
      vnbase::MutexLock lock(mutex_);
      if (status_ != AssetWriterStatus::writing || finishing_) return;
    }
    stopThread();
    vnbase::MutexLock lock(mutex_);
    closeLocked();
    std::remove(path_.c_str());
    status_ = AssetWriterStatus::cancelled;
  }

  AssetWriterStatus status() const override {
    vnbase::MutexLock lock(mutex_);
    return status_;
  }

  fnd::ErrorRef error() const override {
    vnbase::MutexLock lock(mutex_);
    return error_;
  }

  void setDrainingHeld(bool held) override {
    vnbase::MutexLock lock(mutex_);
    held_ = held;
    wake_.notifyAll();
  }

  bool isReady() const {
    vnbase::MutexLock lock(mutex_);
    return status_ == AssetWriterStatus::writing && !videoFinished_ && !finishing_ && queue_.size() < kQueueCapacity;
  }

  bool append(cm::SampleBuffer& sample) {
    vnbase::MutexLock lock(mutex_);
    if (status_ != AssetWriterStatus::writing || videoFinished_ || finishing_) return false;
    if (queue_.size() >= kQueueCapacity) {
      return failLocked(kErrorUnknown, "A sample was appended while the input was not ready for more media data.");
    }
    if (!equal(sample.formatDescription().get(), video_->sourceFormatHint().get())) {
      return failLocked(kErrorInvalidSourceMedia, "The sample's format differs from the input's source format.");
    }
    cm::Time time = sample.presentationTimeStamp();
    if (!time.isNumeric() || !sessionStart_.isNumeric()) {
      return failLocked(kErrorInvalidSourceMedia, "The sample has no presentation time.");
    }
    std::int64_t ticks = ticksSinceSessionStart(time);
    if (ticks < 0 || (lastTicks_ >= 0 && ticks <= lastTicks_)) {
      return failLocked(kErrorInvalidSourceMedia, "The sample's presentation time does not increase.");
    }
    // A fragmented movie's header is written before any sample, so it holds no edit that could
    // delay the first: its fragments would start at the session's start whatever the sample said.
    // A movie says which samples are not sync samples only beside one that is: its first.
    if (lastTicks_ < 0 && !isSync(sample)) {
      return failLocked(kErrorInvalidSourceMedia, "The first sample of a movie is not a sync sample.");
    }
    if (fragmented_ && lastTicks_ < 0 && ticks != 0) {
      return failLocked(kErrorInvalidSourceMedia, "The first sample of a fragmented movie starts after its session.");
    }
    const auto& data = sample.dataBuffer();
    if (data == nullptr || sample.sampleCount() != 1) {
      return failLocked(kErrorInvalidSourceMedia, "The sample holds no single frame.");
    }
    std::vector<std::uint8_t> bytes(data->dataLength());
    vnbase::ByteWriter annexB(bytes.size());
    if (data->copyDataBytes(0, bytes.size(), bytes.data()) != cm::kNoErr || !toAnnexB(bytes, nalLength_, annexB)) {
      return failLocked(kErrorInvalidSourceMedia, "The sample's NAL units are malformed.");
    }
    Packet packet(av_packet_alloc());
    if (packet == nullptr || av_new_packet(packet.get(), static_cast<int>(annexB.size())) < 0) {
      return failLocked(kErrorUnknown, "Cannot hold the sample.");
    }
    std::ranges::copy(annexB.bytes(), packet->data);
    packet->stream_index = 0;
    packet->pts = packet->dts = ticks;
    cm::Time duration = sample.duration();
    if (duration.isNumeric() && duration.seconds() > 0) {
      packet->duration = static_cast<std::int64_t>(duration.seconds() * kTrackTimeBase.den + 0.5);
    }
    if (isSync(sample)) packet->flags |= AV_PKT_FLAG_KEY;
    packet->time_base = kTrackTimeBase;
    av_packet_rescale_ts(packet.get(), kTrackTimeBase, streamTimeBase_);
    lastTicks_ = ticks;
    queue_.push_back(Job{std::move(packet), {}, 0});
    wake_.notifyAll();
    return true;
  }

  bool isTextReady() const {
    vnbase::MutexLock lock(mutex_);
    return status_ == AssetWriterStatus::writing && !textFinished_ && !finishing_ && queue_.size() < kQueueCapacity;
  }

  bool appendText(cm::SampleBuffer& sample) {
    vnbase::MutexLock lock(mutex_);
    if (status_ != AssetWriterStatus::writing || textFinished_ || finishing_) return false;
    if (queue_.size() >= kQueueCapacity) {
      return failLocked(kErrorUnknown, "A sample was appended while the input was not ready for more media data.");
    }
    if (!equal(sample.formatDescription().get(), text_->sourceFormatHint().get())) {
      return failLocked(kErrorInvalidSourceMedia, "The sample's format differs from the input's source format.");
    }
    std::int32_t timescale = text_->mediaTimeScale() > 0 ? text_->mediaTimeScale() : 600;
    cm::Time start = cm::Time::subtract(sample.presentationTimeStamp(), sessionStart_).convertScale(timescale);
    cm::Time duration = sample.duration().convertScale(timescale);
    const auto& data = sample.dataBuffer();
    if (!start.isNumeric() || start.value < 0 || !duration.isNumeric() || duration.value <= 0 || data == nullptr) {
      return failLocked(kErrorInvalidSourceMedia, "The text sample has no usable timing or data.");
    }
    bool first = textEnd_ < 0;
    if (!first && start.value < textEnd_) {
      return failLocked(kErrorInvalidSourceMedia, "The sample's presentation time does not increase.");
    }
    if (first) textStart_ = start.value;
    TextTrackSample text;
    text.bytes.resize(data->dataLength());
    if (data->copyDataBytes(0, text.bytes.size(), text.bytes.data()) != cm::kNoErr) {
      return failLocked(kErrorInvalidSourceMedia, "The text sample's data cannot be read.");
    }
    text.duration = duration.value;
    // A gap before this sample lengthens the one before it, so that each chapter lasts until the next.
    std::int64_t gap = first ? 0 : start.value - textEnd_;
    textEnd_ = start.value + duration.value;
    queue_.push_back(Job{nullptr, std::move(text), gap});
    wake_.notifyAll();
    return true;
  }

  void markTextFinished() {
    vnbase::MutexLock lock(mutex_);
    textFinished_ = true;
  }

  void markVideoFinished() {
    vnbase::MutexLock lock(mutex_);
    videoFinished_ = true;
  }

 private:
  struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
  };
  using Packet = std::unique_ptr<AVPacket, PacketDeleter>;

  // One sample on its way to the file: a video packet, or a text sample with the gap before it.
  struct Job {
    Packet packet;
    TextTrackSample text;
    std::int64_t gapBefore = 0;
  };

  // The writer's thread: writes queued samples in order, then completes the file once asked to.
  void drain() {
    posix::setCurrentThreadName("vnp.av.writer");
    vnbase::MutexLock lock(mutex_);
    for (;;) {
      while (!(stopping_ || (!held_ && (!queue_.empty() || finishing_)))) wake_.wait(lock);
      if (stopping_) return;
      if (!queue_.empty()) {
        Job job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        std::string problem = write(job);
        lock.lock();
        if (!problem.empty()) {
          failLocked(kErrorUnknown, problem);
          queue_.clear();
        }
        continue;
      }
      if (status_ == AssetWriterStatus::writing) {
        lock.unlock();
        std::string problem = complete();
        lock.lock();
        if (problem.empty()) {
          status_ = AssetWriterStatus::completed;
        } else {
          failLocked(kErrorUnknown, problem);
        }
      }
      closeLocked();
      std::function<void()> completion = std::move(completion_);
      lock.unlock();
      if (completion) completion();
      return;
    }
  }

  // Runs on the writer's thread; empty on success, else what went wrong.
  std::string write(Job& job) {
    if (job.packet == nullptr) {
      if (!textSamples_.empty()) textSamples_.back().duration += job.gapBefore;
      textSamples_.push_back(std::move(job.text));
      return {};
    }
    int status = av_write_frame(context_, job.packet.get());
    return status < 0 ? "Cannot write the sample: " + avText(status) : std::string();
  }

  // Runs on the writer's thread once the queue is empty.
  std::string complete() {
    int status = av_write_trailer(context_);
    if (status < 0) return "Cannot complete the movie: " + avText(status);
    close();
    std::string problem = text_ != nullptr ? appendTextTrack() : std::string();
    return problem.empty() ? problem : "Cannot add the text track: " + problem;
  }

  // Ends the writer's thread without writing what is still queued.
  void stopThread() {
    {
      vnbase::MutexLock lock(mutex_);
      stopping_ = true;
      wake_.notifyAll();
    }
    if (!thread_.joinable()) return;
    // The last owner can let go inside the completion, on the thread itself.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }

  std::int64_t ticksSinceSessionStart(cm::Time time) const {
    // Exact in integers when the two share a timescale, which is the usual case.
    if (time.timescale == sessionStart_.timescale) {
      return av_rescale_q(time.value - sessionStart_.value, AVRational{1, time.timescale}, kTrackTimeBase);
    }
    return static_cast<std::int64_t>((time.seconds() - sessionStart_.seconds()) * kTrackTimeBase.den + 0.5);
  }

  std::string appendTextTrack() {
    if (textSamples_.empty()) return {};
    TextTrack track;
    track.sampleDescription = text_->sourceFormatHint()->sampleDescription();
    track.timescale = text_->mediaTimeScale() > 0 ? text_->mediaTimeScale() : 600;
    if (!text_->languageCode().empty()) track.language = text_->languageCode();
    track.startTime = textStart_;
    track.samples = textSamples_;
    return appendChapterTrack(path_, track);
  }

  bool failLocked(std::int64_t code, const std::string& text) VN_REQUIRES(mutex_) {
    if (status_ == AssetWriterStatus::writing || status_ == AssetWriterStatus::unknown) {
      status_ = AssetWriterStatus::failed;
      error_ = makeError(code, text);
    }
    return false;
  }

  void close() {
    vnbase::MutexLock lock(mutex_);
    closeLocked();
  }

  void closeLocked() VN_REQUIRES(mutex_) {
    if (context_ == nullptr) return;
    if (context_->pb != nullptr) avio_closep(&context_->pb);
    avformat_free_context(context_);
    context_ = nullptr;
  }

  mutable vnbase::Mutex mutex_;
  vnbase::ConditionVariable wake_;
  std::string path_;
  FileType fileType_;
  cm::Time fragmentInterval_ = cm::Time::invalid();
  bool fragmented_ = false;
  cm::Time sessionStart_ = cm::Time::invalid();
  std::shared_ptr<AssetWriterInput> video_;
  AssetWriterStatus status_ VN_GUARDED_BY(mutex_) = AssetWriterStatus::unknown;
  fnd::ErrorRef error_ VN_GUARDED_BY(mutex_);
  AVFormatContext* context_ = nullptr;
  AVRational streamTimeBase_ = kTrackTimeBase;
  int nalLength_ = 4;
  std::int64_t lastTicks_ = -1;
  bool videoFinished_ = false;
  std::shared_ptr<AssetWriterInput> text_;
  std::int64_t textStart_ = 0;
  std::int64_t textEnd_ = -1;
  bool textFinished_ = false;
  // The queue and the writer's thread.
  std::deque<Job> queue_ VN_GUARDED_BY(mutex_);
  bool held_ VN_GUARDED_BY(mutex_) = false;
  bool finishing_ VN_GUARDED_BY(mutex_) = false;
  bool stopping_ VN_GUARDED_BY(mutex_) = false;
  std::function<void()> completion_ VN_GUARDED_BY(mutex_);
  std::thread thread_;
  std::vector<TextTrackSample> textSamples_;  // the writer's thread's own
};

bool VideoSink::isReadyForMoreMediaData() const { return writer_.isReady(); }
bool VideoSink::append(cm::SampleBuffer& sample) { return writer_.append(sample); }
void VideoSink::markAsFinished() { writer_.markVideoFinished(); }
bool TextSink::isReadyForMoreMediaData() const { return writer_.isTextReady(); }
bool TextSink::append(cm::SampleBuffer& sample) { return writer_.appendText(sample); }
void TextSink::markAsFinished() { writer_.markTextFinished(); }

}  // namespace

}  // namespace vnp::av

extern "C" __attribute__((visibility("default"))) vnp::av::AssetWriter* vnp_av_makeAssetWriter(
    const std::string& path, vnp::av::FileType fileType, vnp::fnd::ErrorRef* error) {
  (void)error;
  return new vnp::av::AVFormatAssetWriter(path, fileType);
}
