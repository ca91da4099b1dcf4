// Byte sinks that write into a file descriptor or a file named by path.
#pragma once

#include <memory>
#include <string>

#include "VnControlCore/Utility/DataConsumer.h"
#include "VnControlCore/Utility/FileWriterError.h"

namespace vn {

class FileWriter : public DataConsumer {
 public:
  int fileDescriptor() const { return fileDescriptor_; }
  bool closeOnEndOfFile() const { return closeOnEndOfFile_; }

  // Writes each chunk whole on the caller's thread before returning (reports `synchronous`):
  // short writes are completed, interruptions retried, and a descriptor that is not ready is
  // waited for. The first write that fails for good stops the writer; later chunks are dropped,
  // since the bytes after a gap would be read as something else. End of file closes the
  // descriptor once, when asked to. Callers that write from several threads serialise themselves.
  static std::shared_ptr<FileWriter> syncWriter(int fileDescriptor, bool closeOnEndOfFile);
  // Opens the path write-only, created with mode 0644 and truncated, and writes into it
  // synchronously, closing it at end of file. Throws FileWriterError::openFailed.
  static std::shared_ptr<FileWriter> syncWriterForFilePath(const std::string& path);

 protected:
  FileWriter(int fileDescriptor, bool closeOnEndOfFile);

  const int fileDescriptor_;
  const bool closeOnEndOfFile_;
};

// Opens a path for writing from its start with the old content gone, as the file writers do.
// Returns the descriptor or throws FileWriterError::openFailed.
int openForWriting(const std::string& path);

// Writes all the bytes to the descriptor: completes short writes, retries EINTR, and waits with
// poll(2) while a non-blocking descriptor is full. Returns 0, or the error number of the write
// that failed for good.
int writeCompletely(int fileDescriptor, ByteView bytes);

}  // namespace vn
