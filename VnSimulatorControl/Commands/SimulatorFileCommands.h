// A simulator's file areas: each operation finds where its container lies on the host, wraps it
// in a file container and runs the caller's body with it. The body never runs when finding the
// container fails.
#pragma once

#include <memory>

#include "VnControlCore/Commands/ContainedFile.h"
#include "VnControlCore/Management/FileCommands.h"
#include "vnp/cf/Value.h"

namespace vn {

class Simulator;

class SimulatorFileCommands final : public FileCommands {
 public:
  explicit SimulatorFileCommands(std::shared_ptr<Simulator> simulator) : simulator_(std::move(simulator)) {}

  // The application's data container; an application without one fails with
  // SimulatorFileError::noDataContainer, and the lookup's failures pass unchanged.
  Task<std::any> withContainerApplication(std::string bundleID, FileContainerBody body) override;
  Task<std::any> withAuxiliary(FileContainerBody body) override;
  // A virtual root: bundle identifier to data container.
  Task<std::any> withApplicationContainers(FileContainerBody body) override;
  // A virtual root: group identifier to group container, a later application's winning.
  Task<std::any> withGroupContainers(FileContainerBody body) override;
  Task<std::any> withRootFilesystem(FileContainerBody body) override;
  Task<std::any> withMediaDirectory(FileContainerBody body) override;
  Task<std::any> withProvisioningProfiles(FileContainerBody body) override;
  Task<std::any> withMDMProfiles(FileContainerBody body) override;
  Task<std::any> withSpringboardIconLayout(FileContainerBody body) override;
  Task<std::any> withWallpaper(FileContainerBody body) override;
  Task<std::any> withDiskImages(FileContainerBody body) override;
  Task<std::any> withSymbols(FileContainerBody body) override;

  // The mappings from the device's application listing. Entries of another shape are skipped, and
  // so are identifiers that are not one plain path component (applications choose them).
  static FilePathMapping applicationContainerMapping(const vnp::cf::Dict& installedApps);
  static FilePathMapping groupContainerMapping(const vnp::cf::Dict& installedApps);

 private:
  std::shared_ptr<Simulator> simulator_;
};

}  // namespace vn
