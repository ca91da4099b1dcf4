// An output a child reaches by path rather than by descriptor: a plain file, the null device, or
// a FIFO in the temporary directory whose bytes are streamed into a sink. The object owns the FIFO.
#pragma once

#include <memory>
#include <string>

#include "VnControlCore/Async/Task.h"
#include "VnControlCore/IO/DataConsumer.h"

namespace vn {

class FileBackedOutput {
 public:
  static constexpr const char* kDrainQueueLabel = "com.quorvel.vncontrolcore.fifodrain";
  // Seconds finish() gives the child's writers to close before the drain is ended anyway.
  static constexpr double kFinishTimeout = 4.0;

  // The file is neither created nor examined here.
  static std::shared_ptr<FileBackedOutput> file(std::string path);
  static std::shared_ptr<FileBackedOutput> nullDevice();
  // Creates the FIFO and starts draining it into the consumer. Throws
  // SubprocessError::outputUnavailable.
  static std::shared_ptr<FileBackedOutput> fifo(std::shared_ptr<DataConsumer> consumer);

  // Abandons a drain: the consumer gets end of file, and the FIFO is removed.
  ~FileBackedOutput();
  FileBackedOutput(const FileBackedOutput&) = delete;
  FileBackedOutput& operator=(const FileBackedOutput&) = delete;

  const std::string& path() const { return path_; }

  // For a FIFO: waits until every byte the child wrote is delivered and the consumer has end of
  // file (at most kFinishTimeout seconds once the child's writers are the only ones left), then
  // removes the FIFO. Later bytes are dropped. Returns at once for the other kinds; never fails.
  Task<void> finish() const;

 private:
  class FifoDrain;
  FileBackedOutput(std::string path, std::shared_ptr<FifoDrain> drain);
  static Task<void> finishOutput(std::string path, std::shared_ptr<FifoDrain> drain);

  std::string path_;
  std::shared_ptr<FifoDrain> drain_;
};

}  // namespace vn
