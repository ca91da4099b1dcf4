/*
 * Writes byte chunks into a descriptor in two ways. The synchronous writer finishes each chunk on
 * the caller's thread. The asynchronous one copies chunks into a list under a lock, and a single
 * drain on its queue writes them in order; when the descriptor is full, the drain returns and a
 * readiness callback starts it again. The list and its flags are shared under the lock, while the
 * failure number and the readiness object belong to the queue alone. End of file is a flag that
 * the drain acts on once the list is empty.
 */
#include "VnControlCore/IO/FileWriter.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <asio/posix/stream_descriptor.hpp>
#include <atomic>
#include <cstring>

#include "VnControlCore/Async/Perform.h"
#include "vnbase/io/IO.h"
#include "vnbase/threading/Mutex.h"
#include "vnp/posix/Descriptor.h"

namespace vn {

namespace {

class SyncFileWriter final : public FileWriter {
 public:
  SyncFileWriter(int fileDescriptor, bool closeOnEndOfFile) : FileWriter(fileDescriptor, closeOnEndOfFile) {}

  void consumeData(ByteView data) override {
    if (failed_.load()) return;
    noteFailure(vnbase::writeCompletely(fileDescriptor_, data.data(), data.size()));
  }

  void consumeGathered(std::span<const ByteView> pieces) override {
    if (failed_.load()) return;
    noteFailure(vnbase::writeCompletely(fileDescriptor_, pieces));
  }

  void consumeEndOfFile() override {
    finishedConsuming_.happen();
    closeDescriptor();
  }

  DataConsumption consumption() const override { return DataConsumption::synchronous(); }
  std::string description() const override { return "Sync File Writer fd " + std::to_string(fileDescriptor_); }

 private:
  void noteFailure(int failure) {
    // The exchange lets one caller through even if two writes fail at once, so the event is failed
    // a single time, with the first failure noted.
    if (failure != 0 && !failed_.exchange(true)) {
      finishedConsuming_.fail(
          std::make_exception_ptr(FileWriterError(FileWriterError::WriteFailed{fileDescriptor_, failure})));
    }
  }

  std::atomic<bool> failed_{false};
};

}  // namespace

// Waits for the descriptor through the reactor, on a duplicate, so that the reactor never owns
// the descriptor the caller gave.
struct AsyncFileWriter::Readiness {
  asio::posix::stream_descriptor descriptor;
};

FileWriter::FileWriter(int fileDescriptor, bool closeOnEndOfFile)
    : fileDescriptor_(fileDescriptor),
      closeOnEndOfFile_(closeOnEndOfFile),
      owned_(closeOnEndOfFile ? fileDescriptor : -1) {}

FileWriter::~FileWriter() { closeDescriptor(); }

void FileWriter::closeDescriptor() {
  // Reached from both end of file and the destructor; the exchange makes the second call do
  // nothing. When the caller keeps the descriptor, owned_ was built from -1 and there is nothing
  // to close.
  if (!closed_.exchange(true)) owned_.reset();
}

std::shared_ptr<FileWriter> FileWriter::syncWriter(int fileDescriptor, bool closeOnEndOfFile) {
  return std::make_shared<SyncFileWriter>(fileDescriptor, closeOnEndOfFile);
}

std::shared_ptr<FileWriter> FileWriter::syncWriterForFilePath(const std::string& path) {
  return syncWriter(openForWriting(path), true);
}

std::shared_ptr<FileWriter> FileWriter::asyncWriter(int fileDescriptor, bool closeOnEndOfFile,
                                                    vnp::dispatch::Queue queue) {
  return std::make_shared<AsyncFileWriter>(fileDescriptor, closeOnEndOfFile, std::move(queue));
}

// Writes to regular files block in the kernel, so the writer's own queue has a thread of its own.
std::shared_ptr<FileWriter> FileWriter::asyncWriter(int fileDescriptor, bool closeOnEndOfFile) {
  return asyncWriter(fileDescriptor, closeOnEndOfFile, vnp::dispatch::DedicatedQueue(queueLabel));
}

Task<std::shared_ptr<FileWriter>> FileWriter::asyncWriterForFilePath(std::string path) {
  vnp::dispatch::DedicatedQueue queue(queueLabel);
  // Opening can block on a slow file system, so it runs on the new queue instead of the awaiting
  // task's thread. The writer then keeps that same queue for its writes.
  co_return co_await perform(Strand(queue), [queue, path]() -> std::shared_ptr<FileWriter> {
    return asyncWriter(openForWriting(path), true, queue);
  });
}

FileWriter::Draining FileWriter::drainingWriter(int fileDescriptor, bool closeOnEndOfFile) {
  auto writer =
      std::make_shared<AsyncFileWriter>(fileDescriptor, closeOnEndOfFile, vnp::dispatch::DedicatedQueue(queueLabel));
  // Both members point to one object, so ending the consumer also ends the writer.
  return Draining{writer, writer};
}

AsyncFileWriter::AsyncFileWriter(int fileDescriptor, bool closeOnEndOfFile, vnp::dispatch::Queue queue)
    : FileWriter(fileDescriptor, closeOnEndOfFile), writeQueue_(std::move(queue)) {
  // F_SETFL replaces the whole set of status flags, so the present ones are read first and kept.
  int flags = ::fcntl(fileDescriptor_, F_GETFL);
  if (flags >= 0) ::fcntl(fileDescriptor_, F_SETFL, flags | O_NONBLOCK);
}

// The drain holds the writer while it runs or waits, so the writer goes only when nothing is in flight.
AsyncFileWriter::~AsyncFileWriter() = default;

void AsyncFileWriter::consumeData(ByteView data) { enqueue(PendingWrite{Bytes(data.begin(), data.end()), 0, {}}); }

void AsyncFileWriter::consumeGathered(std::span<const ByteView> pieces) {
  PendingWrite write;
  for (const ByteView& piece : pieces) write.data.insert(write.data.end(), piece.begin(), piece.end());
  enqueue(std::move(write));
}

void AsyncFileWriter::write(ByteView data, std::function<void(int)> completion) {
  enqueue(PendingWrite{Bytes(data.begin(), data.end()), 0, std::move(completion)});
}

void AsyncFileWriter::enqueue(PendingWrite write) {
  vnbase::MutexLock hold(lock_);
  // After end of file a chunk is refused. Its completion is posted to the queue after unlocking,
  // so it runs neither under the lock nor inside the caller's write().
  if (!open_ || endRequested_) {
    hold.unlock();
    if (write.completion) writeQueue_.async([completion = std::move(write.completion)] { completion(ECANCELED); });
    return;
  }
  pending_.push_back(std::move(write));
  scheduleDrain();
}

void AsyncFileWriter::consumeEndOfFile() {
  vnbase::MutexLock hold(lock_);
  if (!open_ || endRequested_) return;
  endRequested_ = true;
  scheduleDrain();
}

bool AsyncFileWriter::isOpen() const {
  vnbase::MutexLock hold(lock_);
  return open_;
}

std::string AsyncFileWriter::description() const { return "Async File Writer fd " + std::to_string(fileDescriptor_); }

void AsyncFileWriter::scheduleDrain() {
  // At most one drain is queued, running or waiting for readiness at a time; this keeps the chunks
  // in order and lets the drain use failure_ and readiness_ without the lock.
  if (draining_) return;
  draining_ = true;
  writeQueue_.async([self = shared_from_this()] { self->drain(); });
}

void AsyncFileWriter::drain() {
  while (true) {
    PendingWrite* front = nullptr;
    {
      vnbase::MutexLock hold(lock_);
      if (pending_.empty()) {
        if (!endRequested_) {
          // Cleared under the same lock that saw the list empty. Otherwise a chunk appended in
          // between would find draining_ still true, schedule nothing and stay unwritten.
          draining_ = false;
          return;
        }
        // Closing waits for an empty list, so chunks accepted before end of file are finished
        // first. draining_ stays true, and no further drain starts.
        open_ = false;
      } else {
        // Other threads only append, so the front stays where it is while unlocked.
        front = &pending_.front();
      }
    }
    if (front == nullptr) return cleanUp();
    // Once a write has failed, each remaining chunk is completed with that same error and not
    // written.
    if (failure_ != 0) {
      finishFront(failure_);
      continue;
    }
    // Also true at once for an empty chunk, which completes with 0 without a system call.
    if (front->written == front->data.size()) {
      finishFront(0);
      continue;
    }
    ssize_t count = vnbase::writeWithoutBrokenPipeSignal(fileDescriptor_, front->data.data() + front->written,
                                                         front->data.size() - front->written);
    if (count > 0) {
      // A short write leaves the chunk at the front. If 4 of 10 bytes are taken, written becomes 4
      // and the next pass offers the 6 bytes from offset 4.
      front->written += static_cast<std::size_t>(count);
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Returns with draining_ still true: the readiness callback carries on with this drain, and
      // chunks added meanwhile are just appended.
      return waitUntilWritable();
    } else {
      // A count of 0 for a chunk with bytes left sets no errno, so EIO stands in for it.
      failure_ = count < 0 ? errno : EIO;
      finishFront(failure_);
    }
  }
}

// Waits until the descriptor takes bytes again; the drain then writes them itself, so every write
// goes through the one path that keeps a broken pipe from raising a signal.
void AsyncFileWriter::waitUntilWritable() {
  if (!readiness_) {
    vnp::posix::Descriptor duplicate = vnp::posix::duplicate(fileDescriptor_);
    if (!duplicate) {
      failure_ = errno;
      return drain();
    }
    // The duplicate's ownership passes to the stream descriptor, which is kept and reused for
    // later waits.
    readiness_ =
        std::make_unique<Readiness>(asio::posix::stream_descriptor(writeQueue_.executor(), duplicate.release()));
  }
  readiness_->descriptor.async_wait(asio::posix::stream_descriptor::wait_write,
                                    [self = shared_from_this()](std::error_code error) {
                                      // An interrupted wait is no failure: the drain tries the
                                      // write again and waits once more if the descriptor is still
                                      // full. Other errors make the drain fail what is pending.
                                      if (error && error != asio::error::interrupted) self->failure_ = error.value();
                                      self->drain();
                                    });
}

void AsyncFileWriter::finishFront(int errorNumber) {
  std::function<void(int)> completion;
  {
    vnbase::MutexLock hold(lock_);
    completion = std::move(pending_.front().completion);
    pending_.pop_front();
  }
  // Called without the lock, so a completion may itself call write() or isOpen(). A chunk it adds
  // is picked up by the loop that is already running.
  if (completion) completion(errorNumber);
}

void AsyncFileWriter::cleanUp() {
  // The reactor's duplicate goes first, then the owned descriptor, then the event, so whoever
  // awaits the event finds both already closed. This path also follows a failed write, whose error
  // number goes to the completions.
  readiness_.reset();
  closeDescriptor();
  finishedConsuming_.happen();
}

int openForWriting(const std::string& path) {
  // O_CLOEXEC keeps the descriptor from passing to programs this process executes; the umask may
  // narrow the mode 0644.
  int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (descriptor < 0) throw FileWriterError(FileWriterError::OpenFailed{path, errno});
  return descriptor;
}

}  // namespace vn
