// The two file containers: ContainedRoot over a root ContainedFile, whose every file-system step
// runs as one job on the container's own serial queue, and ProvisioningProfile over a target's
// provisioning-profile commands (install, list and remove only).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VnControlCore/Commands/AsyncFileContainer.h"
#include "VnControlCore/Commands/ContainedFile.h"
#include "VnControlCore/Commands/ProvisioningProfileCommands.h"
#include "vnp/dispatch/Queue.h"

namespace vn::FileContainer {

class ContainedRoot final : public AsyncFileContainer {
 public:
  // The label of every container's own queue.
  static constexpr const char* queueLabel = "com.quorvel.vncontrolcore.file_container";

  // A host directory, on a queue of its own.
  static std::shared_ptr<ContainedRoot> withBasePath(std::string basePath);
  // A virtual root of named host directories, on a queue of its own.
  static std::shared_ptr<ContainedRoot> withPathMapping(FilePathMapping pathMapping);
  // Several containers may share a queue this way. The steps block: give a DedicatedQueue.
  ContainedRoot(std::shared_ptr<ContainedFile> rootFile, vnp::dispatch::Queue queue);

  Task<void> copyFromHost(std::string hostPath, std::string toContainer) override;
  Task<std::string> copyFromContainer(std::string containerPath, std::string toHost) override;
  Task<std::shared_ptr<FileContainerTailOperation>> tail(std::string containerPath,
                                                         std::shared_ptr<DataConsumer> to) override;
  Task<void> createDirectory(std::string containerPath) override;
  Task<void> move(std::string from, std::string to) override;
  Task<void> remove(std::string containerPath) override;
  Task<std::vector<std::string>> contents(std::string ofDirectory) override;
  std::optional<std::string> pathOnHostFileSystem() const override { return rootFile_->pathOnHostFileSystem(); }
  std::optional<FilePathMapping> pathMapping() const override { return rootFile_->pathMapping(); }

 private:
  std::shared_ptr<ContainedFile> rootFile_;
  vnp::dispatch::Queue queue_;
};

class ProvisioningProfile final : public AsyncFileContainer {
 public:
  explicit ProvisioningProfile(std::shared_ptr<ProvisioningProfileCommands> commands)
      : commands_(std::move(commands)) {}

  // Installs the host file's bytes; the container path is not used.
  Task<void> copyFromHost(std::string hostPath, std::string toContainer) override;
  Task<std::string> copyFromContainer(std::string containerPath, std::string toHost) override;
  Task<std::shared_ptr<FileContainerTailOperation>> tail(std::string containerPath,
                                                         std::shared_ptr<DataConsumer> to) override;
  Task<void> createDirectory(std::string containerPath) override;
  Task<void> move(std::string from, std::string to) override;
  // The path is the profile's UUID.
  Task<void> remove(std::string containerPath) override;
  // The UUIDs of the installed profiles that carry one as text; the directory is not used.
  Task<std::vector<std::string>> contents(std::string ofDirectory) override;

 private:
  std::shared_ptr<ProvisioningProfileCommands> commands_;
};

}  // namespace vn::FileContainer
