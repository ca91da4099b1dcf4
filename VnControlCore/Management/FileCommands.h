// Access to a target's file areas. Each operation hands the body a container for its area and
// returns what the body returns.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string>

#include "VnControlCore/Async/Task.h"

namespace vn {

// A container of files on a target; its header comes with the file containers.
class AsyncFileContainer;

// A body over one file area. Its value is handed back unchanged; std::any_cast recovers its type.
using FileContainerBody = std::function<Task<std::any>(std::shared_ptr<AsyncFileContainer>)>;

class FileCommands {
 public:
  virtual ~FileCommands();
  virtual Task<std::any> withContainerApplication(std::string bundleID, FileContainerBody body) = 0;
  virtual Task<std::any> withAuxiliary(FileContainerBody body) = 0;
  virtual Task<std::any> withApplicationContainers(FileContainerBody body) = 0;
  virtual Task<std::any> withGroupContainers(FileContainerBody body) = 0;
  virtual Task<std::any> withRootFilesystem(FileContainerBody body) = 0;
  virtual Task<std::any> withMediaDirectory(FileContainerBody body) = 0;
  virtual Task<std::any> withProvisioningProfiles(FileContainerBody body) = 0;
  virtual Task<std::any> withMDMProfiles(FileContainerBody body) = 0;
  virtual Task<std::any> withSpringboardIconLayout(FileContainerBody body) = 0;
  virtual Task<std::any> withWallpaper(FileContainerBody body) = 0;
  virtual Task<std::any> withDiskImages(FileContainerBody body) = 0;
  virtual Task<std::any> withSymbols(FileContainerBody body) = 0;
};

}  // namespace vn
