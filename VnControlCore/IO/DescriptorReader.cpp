/*
 * Reads a descriptor asynchronously on the reader's queue and hands each chunk to the sink until
 * end of file, an error or a stop. make spawns readLoop, whose shared pointer keeps the reader
 * alive while it runs. After reading, the loop closes its own descriptor, resets the owned one,
 * and has relinquish end the sink and set the outcome that finished waits for. A stop is only a
 * request: the loop turns it into ECANCELED, which relinquish reports as stopped.
 */
#include "VnControlCore/IO/DescriptorReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <string>

#include "VnControlCore/Async/Deadline.h"
#include "vnp/posix/Descriptor.h"

namespace vn {

namespace {

// The reader's own descriptor for `fd`, numbered 3 or higher. Standard streams (a pipe of ours
// can land on 0, 1 or 2 when they were closed) get an open file description of their own where
// they can, so switching to non-blocking mode never reaches a terminal or another process.
int readableCopy(int fd) {
  struct stat status {};
  // Only pipes and character devices are reopened: a regular file opened anew would not keep the
  // current read offset.
  if (fd >= 0 && fd <= 2 && fstat(fd, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode))) {
    vnp::posix::Descriptor reopened = vnp::posix::reopen(fd, O_RDONLY | O_NONBLOCK);
    if (reopened.get() > 2) return reopened.release();
    if (reopened) {
      // The reopened descriptor can itself land on 0 to 2 when one of those is closed, so it is
      // moved to 3 or higher.
      vnp::posix::Descriptor moved = vnp::posix::duplicate(reopened.get(), 3);
      if (moved) return moved.release();
    }
  }
  return vnp::posix::duplicate(fd, 3).release();
}

}  // namespace

// Lives in readLoop's frame; channel_ points to it only during the reading, so that stop can
// cancel a pending read.
struct DescriptorReader::Channel {
  asio::posix::stream_descriptor descriptor;
};

std::shared_ptr<DescriptorReader> DescriptorReader::make(int fileDescriptor, bool closeOnEndOfFile,
                                                         std::shared_ptr<DataConsumer> consumer) {
  std::shared_ptr<DescriptorReader> reader(new DescriptorReader(fileDescriptor, closeOnEndOfFile, std::move(consumer)));
  // The loop is started here and not in the constructor because it needs a shared pointer to the
  // finished object.
  reader->loop_ = spawn(reader->queue_, readLoop(reader));
  return reader;
}

DescriptorReader::DescriptorReader(int fileDescriptor, bool closeOnEndOfFile, std::shared_ptr<DataConsumer> consumer)
    : consumer_(std::move(consumer)), owned_(closeOnEndOfFile ? fileDescriptor : -1) {
  readDescriptor_ = readableCopy(fileDescriptor);
  // A failed copy does not throw: readLoop skips the reading and passes this number to relinquish,
  // so the failure arrives as the outcome.
  if (readDescriptor_ < 0) openError_ = errno;
}

DescriptorReader::~DescriptorReader() = default;

Task<void> DescriptorReader::readLoop(std::shared_ptr<DescriptorReader> self) {
  int errorNumber = self->openError_;
  if (self->readDescriptor_ >= 0) {
    Executor executor = co_await asio::this_coro::executor;
    Channel channel{asio::posix::stream_descriptor(executor, self->readDescriptor_)};
    self->channel_ = &channel;
    std::error_code nonBlocking;
    channel.descriptor.non_blocking(true, nonBlocking);
    Bytes buffer(64 * 1024);
    try {
      for (;;) {
        // Catches a stop that came before the first read or between two reads, when cancel had
        // nothing to abort.
        if (self->stopRequested_) {
          errorNumber = ECANCELED;
          break;
        }
        std::error_code error;
        const std::size_t count = co_await channel.descriptor.async_read_some(
            asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, error));
        // The view points into a buffer that the next read overwrites, so a sink must copy
        // whatever it keeps.
        if (count > 0) self->consumer_->consumeData(ByteView(buffer.data(), count));
        if (error == asio::error::eof) break;
        if (error == asio::error::operation_aborted) {
          errorNumber = ECANCELED;
          break;
        }
        if (error) {
          errorNumber = error.value();
          break;
        }
      }
    } catch (...) {
      // A sink that throws ends the reading; its waiters must still hear the end.
      errorNumber = EIO;
    }
    // Cleared before the channel goes out of scope, so a stop that runs later finds null and not a
    // dangling pointer.
    self->channel_ = nullptr;
    std::error_code ignored;
    channel.descriptor.close(ignored);
  }
  // Reset before the outcome is set, so whoever resumes from finished finds the reader has already
  // let go of it.
  self->owned_.reset();
  self->relinquish(errorNumber);
}

void DescriptorReader::relinquish(int errorNumber) {
  if (!deliveredEndOfFile_) {
    deliveredEndOfFile_ = true;
    // The sink hears the end before the outcome happens, so a waiter on finished never runs ahead
    // of it.
    consumer_->consumeEndOfFile();
  }
  if (errorNumber == 0) {
    outcome_.happen(Outcome::endOfFile());
  } else if (errorNumber == ECANCELED) {
    outcome_.happen(Outcome::stopped());
  } else {
    outcome_.happen(Outcome::failed(errorNumber));
  }
}

void DescriptorReader::stop() {
  // Running on the queue keeps stopRequested_ and channel_ in step with readLoop without a lock;
  // the captured pointer keeps the reader alive until then.
  queue_.async([self = shared_from_this()] {
    if (self->outcome_.hasHappened()) return;
    self->stopRequested_ = true;
    if (self->channel_) {
      std::error_code ignored;
      self->channel_->descriptor.cancel(ignored);
    }
  });
}

Task<DescriptorReader::Outcome> DescriptorReader::finished() {
  return outcome_.waitCancellingWith([self = shared_from_this()] { self->stop(); });
}

Task<DescriptorReader::Outcome> DescriptorReader::finished(double within) {
  return finishedWithin(shared_from_this(), within);
}

// Taking self by value stores it in the coroutine frame, which keeps the reader alive for the
// whole wait.
Task<DescriptorReader::Outcome> DescriptorReader::finishedWithin(std::shared_ptr<DescriptorReader> self,
                                                                 double within) {
  // The deadline stops the reader; the wait then ends with the outcome `stopped`.
  co_return co_await withDeadline(
      within, [self] { self->stop(); }, self->finished());
}

}  // namespace vn
