// Reads a movie back by its own walk of the boxes: the video track's sample table, and each
// sample's bytes as stored (length-prefixed NAL units), described by the parameter sets of the
// track's avcC or hvcC record.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <istream>
#include <streambuf>

#include "platform/linux/vtavcodec/MovieBoxes.h"
#include "vnbase/threading/Mutex.h"
#include "vnp/av/AssetReader.h"
#include "vnp/av/AssetWriter.h"
#include "vnp/posix/File.h"

namespace vnp::av {

namespace {

fnd::ErrorRef readingError(const std::string& text) {
  return std::make_shared<fnd::Error>(kAVFoundationErrorDomain, kErrorUnknown,
                                      cf::Dict{{fnd::kLocalizedDescriptionKey, cf::Value(text)}});
}

// The bytes of the first `size` of the file that hold data: a hole reads as zeros but holds no
// media, so it pays for no sample.
std::uint64_t dataBytes(int file, std::uint64_t size) {
  std::uint64_t total = 0;
  for (off_t at = 0; static_cast<std::uint64_t>(at) < size;) {
    const off_t data = ::lseek(file, at, SEEK_DATA);
    if (data < 0) return errno == ENXIO ? total : size;  // ENXIO: no data past `at`
    const off_t hole = ::lseek(file, data, SEEK_HOLE);
    if (hole < 0) return size;
    const auto end = std::min<std::uint64_t>(static_cast<std::uint64_t>(hole), size);
    if (end > static_cast<std::uint64_t>(data)) total += end - static_cast<std::uint64_t>(data);
    if (hole <= data) break;
    at = hole;
  }
  return total;
}

// Reads up to `count` bytes at `offset`, as many as the file holds there; `failure` takes the errno
// of a read that failed, else 0.
std::size_t readAt(int file, std::uint64_t offset, char* into, std::size_t count, int& failure) {
  failure = 0;
  std::size_t done = 0;
  while (done < count) {
    const ssize_t read = ::pread(file, into + done, count - done, static_cast<off_t>(offset + done));
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) failure = errno;
    if (read <= 0) break;
    done += static_cast<std::size_t>(read);
  }
  return done;
}

// The movie's one descriptor as a stream for the walk of its boxes, read at the offsets the walk
// seeks to, as the samples are: nothing else opens the file again.
class MovieStreamBuffer final : public std::streambuf {
 public:
  explicit MovieStreamBuffer(int file) : file_(file) {}

 protected:
  std::streamsize xsgetn(char* into, std::streamsize count) override {
    int failure = 0;
    const std::size_t done = readAt(file_, at_, into, static_cast<std::size_t>(count), failure);
    at_ += done;
    return static_cast<std::streamsize>(done);
  }
  int_type underflow() override {
    int failure = 0;
    if (readAt(file_, at_, &next_, 1, failure) != 1) return traits_type::eof();
    ++at_;
    setg(&next_, &next_, &next_ + 1);
    return traits_type::to_int_type(next_);
  }
  pos_type seekoff(off_type offset, std::ios_base::seekdir way, std::ios_base::openmode which) override {
    const auto here = static_cast<off_type>(at_) - (egptr() - gptr());
    if (way == std::ios_base::end) return pos_type(off_type(-1));
    return seekpos(pos_type(way == std::ios_base::beg ? offset : here + offset), which);
  }
  pos_type seekpos(pos_type at, std::ios_base::openmode) override {
    if (off_type(at) < 0) return pos_type(off_type(-1));
    setg(nullptr, nullptr, nullptr);
    at_ = static_cast<std::uint64_t>(off_type(at));
    return at;
  }

 private:
  int file_;
  std::uint64_t at_ = 0;
  char next_ = 0;
};

class MovieAssetReader final : public AssetReader {
 public:
  bool open(const std::string& path, fnd::ErrorRef* error) {
    const auto fail = [&](const std::string& text) {
      if (error != nullptr) *error = readingError(text);
      return false;
    };
    // Only a regular file: a FIFO would wait for ever and a device read without end. The walk
    // reads the file checked here, through its descriptor, so nothing can be put in its place.
    posix::FileFailure failure;
    file_ = posix::openRegularFile(path, O_RDONLY, 0, &failure);
    if (!file_) return fail("Cannot open the movie: " + failure.description());
    struct stat status {};
    if (::fstat(file_.get(), &status) != 0) return fail(std::string("Cannot open the movie: ") + std::strerror(errno));
    const auto size = static_cast<std::uint64_t>(status.st_size);
    MovieStreamBuffer buffer(file_.get());
    std::istream movie(&buffer);
    MovieTable table = readMovie(movie, size, dataBytes(file_.get(), size));
    if (!table.problem.text.empty()) return fail(table.problem.text);
    if (!table.video) return true;
    const ParameterSets& sets = table.video->parameterSets;
    std::shared_ptr<cm::FormatDescription> format;
    const cm::OSStatus made =
        table.video->hevc
            ? cm::FormatDescription::createFromHEVCParameterSets(sets.sets, sets.nalLength, nullptr, &format)
            : cm::FormatDescription::createFromH264ParameterSets(sets.sets, sets.nalLength, &format);
    if (made != cm::kNoErr) return fail("Cannot open the movie: its video format record describes no picture.");
    format_ = format;
    video_ = std::move(*table.video);
    return true;
  }

  std::vector<std::shared_ptr<cm::FormatDescription>> videoFormatDescriptions() const override {
    if (format_ == nullptr) return {};
    return {format_};
  }

  bool startReading() override {
    vnbase::MutexLock lock(mutex_);
    if (status_ != AssetReaderStatus::unknown) return false;
    if (format_ == nullptr) {
      status_ = AssetReaderStatus::failed;
      error_ = readingError("The movie has no video track to read.");
      return false;
    }
    status_ = AssetReaderStatus::reading;
    return true;
  }

  std::shared_ptr<cm::SampleBuffer> copyNextSampleBuffer() override {
    vnbase::MutexLock lock(mutex_);
    if (status_ != AssetReaderStatus::reading) return nullptr;
    if (run_ == video_.runs.size()) {
      status_ = AssetReaderStatus::completed;
      return nullptr;
    }
    const MovieSampleRun& run = video_.runs[run_];
    const MovieSample sample = run.at(inRun_);
    if (++inRun_ == run.count) {
      ++run_;
      inRun_ = 0;
    }
    std::string problem;
    std::shared_ptr<cm::SampleBuffer> made = makeSample(sample, problem);
    if (made == nullptr) {
      status_ = AssetReaderStatus::failed;
      error_ = readingError(problem);
    }
    return made;
  }

  void cancelReading() override {
    vnbase::MutexLock lock(mutex_);
    if (status_ == AssetReaderStatus::reading) status_ = AssetReaderStatus::cancelled;
  }

  AssetReaderStatus status() const override {
    vnbase::MutexLock lock(mutex_);
    return status_;
  }

  fnd::ErrorRef error() const override {
    vnbase::MutexLock lock(mutex_);
    return error_;
  }

 private:
  // The sample's bytes, read at its offset, with its times and sync flag; null with the reason in
  // `problem` when they cannot be read.
  std::shared_ptr<cm::SampleBuffer> makeSample(const MovieSample& sample, std::string& problem) const {
    std::vector<std::uint8_t> bytes(sample.size);
    int failure = 0;
    if (readAt(file_.get(), sample.offset, reinterpret_cast<char*>(bytes.data()), bytes.size(), failure) !=
        bytes.size()) {
      problem = "Cannot read the movie: " + (failure != 0 ? std::string(std::strerror(failure))
                                                          : std::string("it is shorter than its samples say"));
      return nullptr;
    }
    problem = "A sample of the movie is malformed.";
    auto block = cm::BlockBuffer::createEmpty();
    if (block->appendMemoryBlock(std::move(bytes)) != cm::kNoErr) return nullptr;
    const auto time = [&](std::int64_t ticks) { return cm::Time::make(ticks, video_.timescale); };
    const cm::SampleTimingInfo timing{sample.duration > 0 ? time(sample.duration) : cm::Time::invalid(),
                                      time(sample.presentationTime()), time(sample.decodeTime)};
    std::shared_ptr<cm::SampleBuffer> made;
    if (cm::SampleBuffer::createReady(block, format_, 1, {timing}, {sample.size}, &made) != cm::kNoErr) {
      return nullptr;
    }
    if (!sample.sync) {
      auto* attachments = made->sampleAttachmentsArray(true);
      (*attachments)[0] = cf::Dict{{cm::kSampleAttachmentKey_NotSync, cf::Value(true)}};
    }
    return made;
  }

  mutable vnbase::Mutex mutex_;
  posix::Descriptor file_;
  VideoTrackTable video_;
  std::size_t run_ VN_GUARDED_BY(mutex_) = 0;      // the next sample's run
  std::uint64_t inRun_ VN_GUARDED_BY(mutex_) = 0;  // and its place in it
  std::shared_ptr<cm::FormatDescription> format_;
  AssetReaderStatus status_ VN_GUARDED_BY(mutex_) = AssetReaderStatus::unknown;
  fnd::ErrorRef error_ VN_GUARDED_BY(mutex_);
};

}  // namespace

}  // namespace vnp::av

extern "C" __attribute__((visibility("default"))) vnp::av::AssetReader* vnp_av_makeAssetReader(
    const std::string& path, vnp::fnd::ErrorRef* error) {
  auto reader = std::make_unique<vnp::av::MovieAssetReader>();
  if (!reader->open(path, error)) return nullptr;
  return reader.release();
}
