// The running follow of a container file: a host child writing the file and what is appended.
// Dropping the operation does not stop the child; cancel() does.
#pragma once

#include "VnControlCore/Async/Task.h"
#include "VnControlCore/Subprocess/RunningSubprocess.h"

namespace vn {

class FileContainerTailOperation {
 public:
  explicit FileContainerTailOperation(RunningSubprocess running) : running_(std::move(running)) {}

  const RunningSubprocess& running() const { return running_; }
  // SIGTERM, then SIGKILL after a second; returns at once when the child has already ended.
  Task<void> cancel() const;

 private:
  RunningSubprocess running_;
};

}  // namespace vn
