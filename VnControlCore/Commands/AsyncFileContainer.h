// A tree of files that the application and tool commands work on: copy in and out, follow a
// growing file, make directories, move, remove and list. Paths given to it are container paths;
// host paths are plain host paths.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VnControlCore/Async/Task.h"
#include "VnControlCore/Commands/ContainedFile.h"
#include "VnControlCore/IO/DataConsumer.h"

namespace vn {

class FileContainerTailOperation;

class AsyncFileContainer {
 public:
  virtual ~AsyncFileContainer();

  // The host item keeps its name and lands inside the container directory, replacing an item of
  // that name.
  virtual Task<void> copyFromHost(std::string hostPath, std::string toContainer) = 0;
  // A directory is copied to the host path itself, a file into the host directory; returns the
  // host path as given.
  virtual Task<std::string> copyFromContainer(std::string containerPath, std::string toHost) = 0;
  // The whole file, then every byte appended to it, until the operation is cancelled.
  virtual Task<std::shared_ptr<FileContainerTailOperation>> tail(std::string containerPath,
                                                                 std::shared_ptr<DataConsumer> to) = 0;
  virtual Task<void> createDirectory(std::string containerPath) = 0;
  virtual Task<void> move(std::string from, std::string to) = 0;
  virtual Task<void> remove(std::string containerPath) = 0;
  virtual Task<std::vector<std::string>> contents(std::string ofDirectory) = 0;
  // Absent for a container that lives only inside the target.
  virtual std::optional<std::string> pathOnHostFileSystem() const { return std::nullopt; }
  virtual std::optional<FilePathMapping> pathMapping() const { return std::nullopt; }
};

}  // namespace vn
