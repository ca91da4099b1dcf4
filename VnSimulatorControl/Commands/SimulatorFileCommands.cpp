/*
 * Locates a simulator's file areas on the host and hands each to the caller's body as a file
 * container. Single folders, such as the media directory or one application's data, become a
 * container with a base path. The application and group listings become virtual roots, built from
 * the device's installed applications on each call. Operations that simulators do not support
 * return a task that fails without touching the body.
 */
#include "VnSimulatorControl/Commands/SimulatorFileCommands.h"

#include "VnControlCore/Async/Perform.h"
#include "VnControlCore/Commands/FileContainer.h"
#include "VnSimulatorControl/Commands/SimulatorApplicationCommands.h"
#include "VnSimulatorControl/Commands/SimulatorFileError.h"
#include "VnSimulatorControl/Frameworks/SimulatorQueues.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "vnp/cs/SimError.h"
#include "vnp/fnd/Path.h"

namespace vn {

namespace {

// An identifier names one entry of a virtual root; anything that could name more, or less, is
// no identifier.
bool isPlainComponent(const std::string& identifier) {
  // "group.example" passes, while "", "..", and "a/b" do not. The null character is checked
  // because a std::string can hold one, whereas a C path would end there.
  return !identifier.empty() && identifier != "." && identifier != ".." && identifier.find('/') == std::string::npos &&
         identifier.find('\0') == std::string::npos;
}

// Asks the device on deviceCallQueue. No listing becomes an exception: the device's own error when
// it gave one, otherwise a general one with code 0, so callers never see an empty optional.
Task<vnp::cf::Dict> installedApps(std::shared_ptr<vnp::cs::SimDevice> device) {
  return perform(deviceCallQueue(), [device] {
    vnp::fnd::ErrorRef error;
    std::optional<vnp::cf::Dict> apps = device->installedAppsWithError(&error);
    if (apps) return std::move(*apps);
    if (error) throw *error;
    throw vnp::fnd::Error(vnp::cs::kSimErrorDomain, 0,
                          {{vnp::fnd::kLocalizedDescriptionKey, "installedAppsWithError: failed"}});
  });
}

// Being a coroutine, it keeps the body alive in its frame until the body's task has finished.
Task<std::any> runInContainer(std::shared_ptr<AsyncFileContainer> container, FileContainerBody body) {
  co_return co_await body(std::move(container));
}

// The function pointer picks which virtual root is built; the fetch and the call of the body are
// the same for both.
Task<std::any> withMapping(std::shared_ptr<Simulator> simulator, FilePathMapping (*mapping)(const vnp::cf::Dict&),
                           FileContainerBody body) {
  const vnp::cf::Dict apps = co_await installedApps(simulator->device());
  auto container = FileContainer::ContainedRoot::withPathMapping(mapping(apps));
  co_return co_await body(std::move(container));
}

Task<std::any> withApplicationContainer(std::shared_ptr<Simulator> simulator, std::string bundleID,
                                        FileContainerBody body) {
  // The lookup runs on the same queue as the listing, and the lambda owns its copies of the
  // simulator and identifier while it waits there.
  const InstalledApplication application = co_await perform(deviceCallQueue(), [simulator, bundleID] {
    return SimulatorApplicationCommands(simulator).fetchInstalledApplication(bundleID);
  });
  if (!application.dataContainer())
    throw SimulatorFileError(SimulatorFileError::NoDataContainer{application.description()});
  auto container = FileContainer::ContainedRoot::withBasePath(*application.dataContainer());
  co_return co_await body(std::move(container));
}

// The data directory is looked up on each call, and its absence is reported with the simulator's
// description. "Media" gives the Media folder within it.
Task<std::any> withDataPath(std::shared_ptr<Simulator> simulator, std::string component, FileContainerBody body) {
  std::optional<std::string> dataPath = simulator->dataDirectory();
  if (!dataPath) throw SimulatorFileError(SimulatorFileError::NoDataDirectory{simulator->description()});
  auto container = FileContainer::ContainedRoot::withBasePath(vnp::fnd::appendingPathComponent(*dataPath, component));
  co_return co_await body(std::move(container));
}

Task<std::any> refuse(const char* operation) {
  throw SimulatorFileError(SimulatorFileError::UnsupportedOnSimulators{operation});
  // Never reached, but it makes this function a coroutine, so the error is delivered through the
  // task instead of being thrown at the call.
  co_return std::any();
}

}  // namespace

FilePathMapping SimulatorFileCommands::applicationContainerMapping(const vnp::cf::Dict& installedApps) {
  FilePathMapping mapping;
  for (const auto& [identifier, value] : installedApps) {
    const auto* app = value.get<vnp::cf::Dict>();
    // A bad entry drops only itself; the other applications still appear in the root.
    if (!app || !isPlainComponent(identifier)) continue;
    const auto container = app->find("DataContainer");
    if (container == app->end()) continue;
    if (const auto* url = container->second.get<vnp::cf::URL>()) mapping[identifier] = url->path;
  }
  return mapping;
}

// Flattens the groups of all applications into one mapping. Each application's groups are gathered
// apart first, so one with a malformed entry adds nothing: with g1 a URL and g2 a number, neither
// appears from that application.
FilePathMapping SimulatorFileCommands::groupContainerMapping(const vnp::cf::Dict& installedApps) {
  FilePathMapping mapping;
  for (const auto& [identifier, value] : installedApps) {
    const auto* app = value.get<vnp::cf::Dict>();
    if (!app) continue;
    const auto groups = app->find("GroupContainers");
    if (groups == app->end()) continue;
    const auto* containers = groups->second.get<vnp::cf::Dict>();
    if (!containers) continue;
    // Only a whole dictionary of URLs counts; one entry of another kind skips the application.
    FilePathMapping own;
    bool wellFormed = true;
    for (const auto& [group, url] : *containers) {
      const auto* path = url.get<vnp::cf::URL>();
      if (!path) {
        wellFormed = false;
        break;
      }
      // A group whose name is not a plain component is left out alone and does not count as
      // malformed.
      if (isPlainComponent(group)) own[group] = path->path;
    }
    if (!wellFormed) continue;
    // Assignment replaces, so when two applications list the same group the one visited later
    // decides the path.
    for (auto& [group, path] : own) mapping[group] = std::move(path);
  }
  return mapping;
}

Task<std::any> SimulatorFileCommands::withContainerApplication(std::string bundleID, FileContainerBody body) {
  return withApplicationContainer(simulator_, std::move(bundleID), std::move(body));
}

Task<std::any> SimulatorFileCommands::withAuxiliary(FileContainerBody body) {
  // The directory is read at the call itself, before the task runs.
  return runInContainer(FileContainer::ContainedRoot::withBasePath(simulator_->auxillaryDirectory()), std::move(body));
}

Task<std::any> SimulatorFileCommands::withApplicationContainers(FileContainerBody body) {
  return withMapping(simulator_, &applicationContainerMapping, std::move(body));
}

Task<std::any> SimulatorFileCommands::withGroupContainers(FileContainerBody body) {
  return withMapping(simulator_, &groupContainerMapping, std::move(body));
}

Task<std::any> SimulatorFileCommands::withRootFilesystem(FileContainerBody body) {
  return withDataPath(simulator_, "", std::move(body));
}

Task<std::any> SimulatorFileCommands::withMediaDirectory(FileContainerBody body) {
  return withDataPath(simulator_, "Media", std::move(body));
}

// This and the operations below ignore the body; the text passed on names the operation in the
// error.
Task<std::any> SimulatorFileCommands::withProvisioningProfiles(FileContainerBody) {
  return refuse("withProvisioningProfiles(body:)");
}
Task<std::any> SimulatorFileCommands::withMDMProfiles(FileContainerBody) { return refuse("withMDMProfiles(body:)"); }
Task<std::any> SimulatorFileCommands::withSpringboardIconLayout(FileContainerBody) {
  return refuse("withSpringboardIconLayout(body:)");
}
Task<std::any> SimulatorFileCommands::withWallpaper(FileContainerBody) { return refuse("withWallpaper(body:)"); }
Task<std::any> SimulatorFileCommands::withDiskImages(FileContainerBody) { return refuse("withDiskImages(body:)"); }
Task<std::any> SimulatorFileCommands::withSymbols(FileContainerBody) { return refuse("withSymbols(body:)"); }

// Each call makes a new object that shares ownership of the simulator. shared_from_this needs the
// simulator to be held by a shared pointer already and throws std::bad_weak_ptr otherwise.
std::shared_ptr<FileCommands> Simulator::file() { return std::make_shared<SimulatorFileCommands>(shared_from_this()); }

}  // namespace vn
