/*
 * Writes chunks of bytes to a file descriptor on the calling thread, retrying until all are out or
 * an error is final. The synchronous writer remembers the first such error and from then on
 * ignores data, though end of file can still close the descriptor. A writer made for a path opens
 * the file itself and so is set to close it.
 */
#include "VnControlCore/Utility/FileWriter.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace vn {

namespace {

class SyncFileWriter final : public FileWriter {
 public:
  SyncFileWriter(int fileDescriptor, bool closeOnEndOfFile) : FileWriter(fileDescriptor, closeOnEndOfFile) {}

  void consumeData(ByteView data) override {
    if (failure_.load() != 0) return;
    if (int failure = writeCompletely(fileDescriptor_, data); failure != 0) failure_.store(failure);
  }

  void consumeEndOfFile() override {
    // The exchange lets one caller through, so a repeated end of file cannot close a descriptor
    // number that the system has since given to another file.
    if (closeOnEndOfFile_ && !closed_.exchange(true)) ::close(fileDescriptor_);
  }

  DataConsumption consumption() const override { return DataConsumption::synchronous(); }

 private:
  // The error number of the first lasting failure, 0 until then.
  std::atomic<int> failure_{0};
  std::atomic<bool> closed_{false};
};

}  // namespace

FileWriter::FileWriter(int fileDescriptor, bool closeOnEndOfFile)
    : fileDescriptor_(fileDescriptor), closeOnEndOfFile_(closeOnEndOfFile) {}

std::shared_ptr<FileWriter> FileWriter::syncWriter(int fileDescriptor, bool closeOnEndOfFile) {
  return std::make_shared<SyncFileWriter>(fileDescriptor, closeOnEndOfFile);
}

std::shared_ptr<FileWriter> FileWriter::syncWriterForFilePath(const std::string& path) {
  return syncWriter(openForWriting(path), true);
}

int openForWriting(const std::string& path) {
  int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (descriptor < 0) throw FileWriterError::openFailed(path, std::strerror(errno));
  return descriptor;
}

int writeCompletely(int fileDescriptor, ByteView bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t count = ::write(fileDescriptor, bytes.data() + written, bytes.size() - written);
    if (count > 0) {
      written += static_cast<std::size_t>(count);
      continue;
    }
    if (count == 0) return EIO;  // no progress and no reason: retrying could spin for ever
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    // Waits without a time limit and then tries the write again. A closed or broken descriptor
    // also wakes poll, and the write then gives the error.
    pollfd ready{.fd = fileDescriptor, .events = POLLOUT, .revents = 0};
    while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {
    }
  }
  return 0;
}

}  // namespace vn
