#include "VnControlCore/Subprocess/FileBackedOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <thread>

#include "VnControlCore/Async/AsyncEvent.h"
#include "VnControlCore/Async/Deadline.h"
#include "VnControlCore/Files/TemporaryDirectory.h"
#include "VnControlCore/Subprocess/SubprocessError.h"
#include "vnp/dispatch/Queue.h"
#include "vnp/fnd/UUID.h"
#include "vnp/posix/Descriptor.h"
#include "vnp/posix/Thread.h"

namespace vn {
namespace {

constexpr std::size_t kReadSize = 65536;
constexpr const char* kReadThreadName = "vn.fifodrain";

}  // namespace

// All state lives on the queue; the read thread only reads and hands chunks to the queue.
class FileBackedOutput::FifoDrain : public std::enable_shared_from_this<FifoDrain> {
 public:
  FifoDrain(std::shared_ptr<DataConsumer> consumer, vnp::posix::Descriptor keepAlive)
      : consumer_(std::move(consumer)), keepAlive_(std::move(keepAlive)) {}

  void startReading(vnp::posix::Descriptor readEnd) {
    std::thread([self = shared_from_this(), readEnd = std::move(readEnd)]() mutable {
      self->readLoop(std::move(readEnd));
    }).detach();
  }

  // Runs on the queue; whichever end comes first wins.
  void end() {
    if (!ended_) {
      ended_ = true;
      consumer_->consumeEndOfFile();
    }
    drained_.happen();
  }

  void closeKeepAlive() { keepAlive_.reset(); }

  // Cancellation and the deadline only hurry the end: the wait itself always runs to it.
  static Task<void> finish(std::shared_ptr<FifoDrain> self, double within) {
    self->queue_.async([self] { self->closeKeepAlive(); });
    auto hurry = [self] { self->queue_.async([self] { self->end(); }); };
    co_await withDeadline(within, hurry, self->drained_.waitCancellingWith(hurry));
  }

  void abandon() {
    queue_.async([self = shared_from_this()] {
      self->closeKeepAlive();
      self->end();
    });
  }

 private:
  void readLoop(vnp::posix::Descriptor readEnd) {
    vnp::posix::setCurrentThreadName(kReadThreadName);
    std::vector<std::uint8_t> buffer(kReadSize);
    while (true) {
      const ssize_t count = ::read(readEnd.get(), buffer.data(), buffer.size());
      if (count > 0) {
        queue_.async([self = shared_from_this(), chunk = Bytes(buffer.begin(), buffer.begin() + count)] {
          if (!self->ended_) {
            self->consumer_->consumeData(chunk);
          }
        });
      } else if (count < 0 && errno == EINTR) {
        continue;
      } else {
        // Every writer has closed, or the read failed: either way the stream is over.
        break;
      }
    }
    readEnd.reset();
    queue_.async([self = shared_from_this()] { self->end(); });
  }

  vnp::dispatch::Queue queue_{kDrainQueueLabel};
  std::shared_ptr<DataConsumer> consumer_;
  vnp::posix::Descriptor keepAlive_;
  bool ended_ = false;
  AsyncEvent<> drained_;
};

FileBackedOutput::FileBackedOutput(std::string path, std::shared_ptr<FifoDrain> drain)
    : path_(std::move(path)), drain_(std::move(drain)) {}

FileBackedOutput::~FileBackedOutput() {
  if (drain_) {
    drain_->abandon();
    ::unlink(path_.c_str());
  }
}

std::shared_ptr<FileBackedOutput> FileBackedOutput::file(std::string path) {
  return std::shared_ptr<FileBackedOutput>(new FileBackedOutput(std::move(path), nullptr));
}

std::shared_ptr<FileBackedOutput> FileBackedOutput::nullDevice() { return file("/dev/null"); }

std::shared_ptr<FileBackedOutput> FileBackedOutput::fifo(std::shared_ptr<DataConsumer> consumer) {
  const std::string path = (TemporaryDirectory::platformTemporaryDirectory() / vnp::fnd::UUID().UUIDString()).string();
  auto failure = [&path] { return SubprocessError(SubprocessError::OutputUnavailable{path, errno}); };
  if (::mkfifo(path.c_str(), S_IRUSR | S_IWUSR) != 0) {
    throw failure();
  }
  // Non-blocking, so opening does not wait for a writer; then our own writer keeps the FIFO from
  // reporting end of file before the child has opened it.
  auto fail = [&failure, &path] {
    auto error = failure();
    ::unlink(path.c_str());
    return error;
  };
  vnp::posix::Descriptor readEnd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!readEnd) throw fail();
  vnp::posix::Descriptor keepAlive(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!keepAlive) throw fail();
  const int flags = ::fcntl(readEnd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(readEnd.get(), F_SETFL, flags & ~O_NONBLOCK) < 0) throw fail();
  auto drain = std::make_shared<FifoDrain>(std::move(consumer), std::move(keepAlive));
  drain->startReading(std::move(readEnd));
  return std::shared_ptr<FileBackedOutput>(new FileBackedOutput(path, drain));
}

Task<void> FileBackedOutput::finish() const { return finishOutput(path_, drain_); }

Task<void> FileBackedOutput::finishOutput(std::string path, std::shared_ptr<FifoDrain> drain) {
  if (!drain) {
    co_return;
  }
  co_await FifoDrain::finish(drain, kFinishTimeout);
  // Removed even when the end was forced; descriptors open on it are not disturbed.
  ::unlink(path.c_str());
}

}  // namespace vn
