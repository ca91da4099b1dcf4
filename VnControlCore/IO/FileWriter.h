// Byte sinks that write into a file descriptor or a file named by path.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "VnControlCore/IO/DataConsumerLifecycle.h"
#include "VnControlCore/IO/FileWriterError.h"
#include "vnbase/threading/Mutex.h"
#include "vnp/dispatch/Queue.h"
#include "vnp/posix/Descriptor.h"

namespace vn {

class AsyncFileWriter;

class FileWriter : public DataConsumerLifecycle {
 public:
  static constexpr const char* queueLabel = "com.quorvel.vncontrolcore.vnfilewriter";

  // An asynchronous writer together with its view as a sink.
  struct Draining {
    std::shared_ptr<AsyncFileWriter> writer;
    std::shared_ptr<FileWriter> consumer;
  };

  ~FileWriter() override;

  int fileDescriptor() const { return fileDescriptor_; }
  bool closeOnEndOfFile() const { return closeOnEndOfFile_; }
  const AsyncEvent<>& finishedConsuming() const override { return finishedConsuming_; }

  // Writes each chunk whole on the caller's thread before returning (reports `synchronous`), a
  // gathered one with writev(2) straight from its pieces:
  // short writes are completed, interruptions retried, and a descriptor that is not ready is
  // waited for. The first write that fails for good stops the writer and fails finishedConsuming
  // with FileWriterError::writeFailed; later chunks are dropped, since the bytes after a gap would
  // be read as something else. End of file resolves finishedConsuming, then closes the descriptor
  // once when asked to. Callers that write from several threads serialise themselves.
  static std::shared_ptr<FileWriter> syncWriter(int fileDescriptor, bool closeOnEndOfFile);
  // Opens the path (openForWriting) and writes into it synchronously, closing it at end of file.
  // Throws FileWriterError::openFailed.
  static std::shared_ptr<FileWriter> syncWriterForFilePath(const std::string& path);

  // Switches the descriptor (that is, its open file, for every holder) to non-blocking mode and
  // writes the chunks in order on the queue, waiting for the descriptor to be ready without
  // blocking the queue. A write that fails for good stops the writer; its chunk and every later
  // one are not written. End of file lets the earlier chunks finish, then closes the descriptor
  // when asked to and resolves finishedConsuming; chunks after that are dropped.
  static std::shared_ptr<FileWriter> asyncWriter(int fileDescriptor, bool closeOnEndOfFile, vnp::dispatch::Queue queue);
  // As above on a new queue labelled queueLabel.
  static std::shared_ptr<FileWriter> asyncWriter(int fileDescriptor, bool closeOnEndOfFile);
  // Opens the path on a new labelled queue, then writes into it asynchronously on that queue and
  // closes it at end of file. Throws FileWriterError::openFailed.
  static Task<std::shared_ptr<FileWriter>> asyncWriterForFilePath(std::string path);
  static Draining drainingWriter(int fileDescriptor, bool closeOnEndOfFile);

 protected:
  FileWriter(int fileDescriptor, bool closeOnEndOfFile);
  // Closes the descriptor when this writer owns it and has not closed it yet.
  void closeDescriptor();

  const int fileDescriptor_;
  const bool closeOnEndOfFile_;
  AsyncEvent<> finishedConsuming_;

 private:
  vnp::posix::Descriptor owned_;
  std::atomic<bool> closed_{false};
};

// The asynchronous writer: see FileWriter::asyncWriter.
class AsyncFileWriter final : public FileWriter, public std::enable_shared_from_this<AsyncFileWriter> {
 public:
  AsyncFileWriter(int fileDescriptor, bool closeOnEndOfFile, vnp::dispatch::Queue queue);
  ~AsyncFileWriter() override;

  void consumeData(ByteView data) override;
  // One pending write of the joined pieces.
  void consumeGathered(std::span<const ByteView> pieces) override;
  void consumeEndOfFile() override;
  std::string description() const override;

  // Writes the chunk after those before it, then calls the completion on the writer's queue with
  // 0 or the error number of the failure (ECANCELED once the writer is closed).
  void write(ByteView data, std::function<void(int errorNumber)> completion);
  // False once end of file has been handled and the descriptor let go.
  bool isOpen() const;

 private:
  struct PendingWrite {
    Bytes data;
    std::size_t written = 0;
    std::function<void(int)> completion;
  };

  void start();
  void enqueue(PendingWrite write);
  void scheduleDrain() VN_REQUIRES(lock_);
  // Runs on the queue: writes what is pending until the descriptor is not ready or nothing is left.
  void drain();
  void waitUntilWritable();
  void finishFront(int errorNumber);
  void cleanUp();

  vnp::dispatch::Queue writeQueue_;
  mutable vnbase::Mutex lock_;
  std::deque<PendingWrite> pending_ VN_GUARDED_BY(lock_);
  bool draining_ VN_GUARDED_BY(lock_) = false;
  bool endRequested_ VN_GUARDED_BY(lock_) = false;
  bool open_ VN_GUARDED_BY(lock_) = true;
  // Touched only on the queue.
  int failure_ = 0;
  struct Readiness;
  std::unique_ptr<Readiness> readiness_;
};

// Opens a path for writing from its start with the old content gone: write-only, created with mode
// 0644, truncated. Returns the descriptor or throws FileWriterError::openFailed.
int openForWriting(const std::string& path);

}  // namespace vn
