// The applications of a booted device. The data directory is the registry: installed bundles
// live in Containers/Bundle/Application/<UUID>/, their data in Containers/Data/Application/<UUID>/
// and their groups' in Containers/Shared/AppGroup/<UUID>/, each container named by the identifier
// in its metadata plist; the runtime's own applications are RuntimeRoot/Applications/*.app.
// Launched applications are in-simulator processes listed in launchd as
// "UIKitApplication:<id>[<4 hex>][rb-legacy]" while they run.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "standin/runtime/InSimulatorProcesses.h"
#include "standin/runtime/KeptPropertyLists.h"
#include "standin/runtime/LaunchdService.h"
#include "vnp/dispatch/Queue.h"
#include "vnp/xpc/Connection.h"
#include "vnp/xpc/Object.h"

namespace vnsim::runtime {

class TestControlService;

class DeviceApplications {
 public:
  struct Application {
    std::string identifier;
    std::string name;
    std::string bundlePath;
    // "System" or "User".
    std::string type;
    std::string executable;
    std::optional<std::string> dataContainer;
    std::map<std::string, std::string> groupContainers;
    // Why the bundle cannot be told (its Info.plist cannot be read, is still being read, or names
    // another identifier than the one it was installed as): listed, so it can be uninstalled, but
    // not launched.
    std::optional<std::string> problem;
  };
  // What a launch asks for; the output paths are relative to the data directory.
  struct Launch {
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    bool waitForDebugger = false;
    std::optional<std::string> standardOutput;
    std::optional<std::string> standardError;
  };

  DeviceApplications(std::string dataPath, std::string runtimeRoot, std::string logStore,
                     InSimulatorProcesses& processes, vnp::dispatch::Queue queue);

  // Set before the control service starts; running applications are listed there.
  void setLaunchd(LaunchdService* launchd) { launchd_ = launchd; }

  // Answers an application control request; false for any other request. On the service queue.
  bool answer(const std::shared_ptr<vnp::xpc::Dictionary>& message, vnp::xpc::Connection& connection);
  // The dump's "applications" section: [{identifier, type, dataContainer, groupContainers, pid}].
  void registerCommands(TestControlService& testControl);

  // The steps behind the requests, on the service queue; each gives why it refused, or nothing.
  std::optional<std::string> uninstall(const std::string& identifier);
  std::vector<Application> applications() const;
  // The pid, or why the application could not be launched.
  std::variant<pid_t, std::string> launch(const std::string& identifier, const Launch& launch);

 private:
  struct Running {
    pid_t pid;
    std::string label;
    // Terminate requests waiting for the process to end.
    std::vector<std::shared_ptr<vnp::xpc::Dictionary>> terminating;
  };
  std::optional<Application> find(const std::string& identifier) const;
  std::vector<Application> systemApplications() const;
  std::vector<Application> userApplications() const;
  // The container below `folder` whose metadata names the identifier.
  std::optional<std::string> containerOf(const std::string& folder, const std::string& identifier) const;
  std::string makeContainer(const std::string& folder, const std::string& identifier) const;
  // An install: the identifier checked on the service queue; the bundle read, copied and its copy
  // read again on the copies' queue; then placed among the installed applications and answered
  // back on the service queue.
  void install(const std::shared_ptr<vnp::xpc::Dictionary>& message, const std::string& bundlePath,
               const std::string& identifier);
  std::optional<std::string> checkInstall(const std::string& identifier) const;
  // Gives the checked copy staged under ".<uuid>" its place, with containers for its groups.
  std::optional<std::string> place(const std::string& bundlePath, const std::string& identifier,
                                   const std::string& uuid, const std::vector<std::string>& groups);
  void answerInstall(const std::shared_ptr<vnp::xpc::Dictionary>& message, const std::optional<std::string>& refusal);
  // A listing is answered once no list is being read, or kListingWait after it was asked, its
  // applications whose lists are still being read marked as such.
  void listApplications(const std::shared_ptr<vnp::xpc::Dictionary>& message);
  void answerListing(const std::shared_ptr<vnp::xpc::Dictionary>& message,
                     const std::vector<Application>& applications) const;
  void answerWaitingListings();
  void terminate(const std::shared_ptr<vnp::xpc::Dictionary>& message, vnp::xpc::Connection& connection);
  // On the service queue: a launched application's process ended (and was reaped).
  void ended(const std::string& identifier, pid_t pid, int status);
  void log(const std::string& line) const;

  const std::string dataPath_;
  const std::string runtimeRoot_;
  const std::string logStore_;
  InSimulatorProcesses& processes_;
  vnp::dispatch::Queue queue_;
  // The installs' copies, one at a time, on a thread of their own.
  vnp::dispatch::DedicatedQueue copies_{"com.quorvel.vnsim.runtime.installs"};
  LaunchdService* launchd_ = nullptr;
  // Touched on the service queue only.
  std::map<std::string, Running> running_;
  unsigned launches_ = 0;
  // The Info.plists, entitlements and container metadata a listing reads. On the service queue only;
  // the installed applications' Info.plists are read on a thread of its own, since a list takes
  // as long as its bytes, which its application chooses.
  mutable KeptPropertyLists lists_;
  // Well inside the 10 s a client waits for the device's answer, so one application's list never
  // fails the listing of all of them.
  static constexpr std::chrono::seconds kListingWait{3};
  // Listings waiting for lists being read, by their turn. On the service queue only.
  std::map<std::uint64_t, std::shared_ptr<vnp::xpc::Dictionary>> waitingListings_;
  std::uint64_t listings_ = 0;
};

}  // namespace vnsim::runtime
