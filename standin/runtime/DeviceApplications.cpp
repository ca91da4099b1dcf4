#include "standin/runtime/DeviceApplications.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <utility>

#include "standin/common/ControlProtocol.h"
#include "standin/common/SpawnRequest.h"
#include "standin/common/StandinError.h"
#include "standin/runtime/DeviceLocation.h"
#include "standin/runtime/InSimulatorProcesses.h"
#include "standin/runtime/TestControlService.h"
#include "vnp/cs/SimError.h"
#include "vnp/fnd/Path.h"
#include "vnp/fnd/PropertyList.h"
#include "vnp/fnd/UUID.h"
#include "vnp/posix/Descriptor.h"
#include "vnp/posix/File.h"

namespace vnsim::runtime {

namespace {

namespace fs = std::filesystem;

constexpr const char* kMetadataName = ".com.apple.mobile_container_manager.metadata.plist";
constexpr const char* kMetadataIdentifierKey = "MCMMetadataIdentifier";
constexpr const char* kBundleFolder = "Containers/Bundle/Application";
constexpr const char* kDataFolder = "Containers/Data/Application";
constexpr const char* kGroupFolder = "Containers/Shared/AppGroup";
constexpr const char* kGroupsEntitlement = "com.apple.security.application-groups";
// The name vnsim-simtools runs the stop-before-exec trampoline under.
constexpr const char* kWaitApplet = "wait-for-debugger";

// The application a bundle describes; nothing when its Info.plist cannot be read or names no
// identifier.
std::optional<DeviceApplications::Application> describeBundle(KeptPropertyLists& lists, const fs::path& bundle,
                                                              const std::string& type) {
  auto info =
      lists.members((bundle / "Info.plist").string(), {"CFBundleIdentifier", "CFBundleName", "CFBundleExecutable"});
  if (!info) return std::nullopt;
  auto identifier = vnp::cf::valueFor<std::string>(*info, "CFBundleIdentifier");
  if (!identifier || identifier->empty()) return std::nullopt;
  DeviceApplications::Application application;
  application.identifier = *identifier;
  application.name = vnp::cf::valueFor<std::string>(*info, "CFBundleName").value_or(bundle.stem().string());
  application.bundlePath = bundle.string();
  application.type = type;
  if (auto executable = vnp::cf::valueFor<std::string>(*info, "CFBundleExecutable"))
    application.executable = (bundle / *executable).string();
  return application;
}

// The groups the bundle's entitlements declare.
std::vector<std::string> groupsOf(KeptPropertyLists& lists, const std::string& bundlePath) {
  std::vector<std::string> groups;
  auto entitlements = lists.members(bundlePath + "/Entitlements.plist", {kGroupsEntitlement});
  if (!entitlements) return groups;
  auto it = entitlements->find(kGroupsEntitlement);
  const auto* list = it == entitlements->end() ? nullptr : it->second.get<vnp::cf::Array>();
  for (std::size_t i = 0; list && i < list->size(); ++i) {
    const auto* group = (*list)[i].get<std::string>();
    if (group && !group->empty()) groups.push_back(*group);
  }
  return groups;
}

// Why the name cannot be what a container's metadata holds: a control character, which no
// identifier or group has, or what the metadata's property list cannot carry.
std::optional<std::string> unfitForMetadata(const std::string& name) {
  for (std::size_t at = 0; at < name.size(); ++at) {
    const auto byte = static_cast<unsigned char>(name[at]);
    // The controls are U+0000 to U+001F, U+007F and U+0080 to U+009F, the last written C2 80 to C2 9F.
    unsigned point = byte;
    if (byte == 0xC2 && at + 1 < name.size()) {
      point = static_cast<unsigned char>(name[at + 1]);
    } else if (byte >= 0x80) {
      continue;
    }
    if (point < 0x20 || (point >= 0x7F && point <= 0x9F)) {
      char code[8];
      std::snprintf(code, sizeof code, "U+%04X", point);
      return "holds the control character " + std::string(code);
    }
  }
  vnp::fnd::ErrorRef error;
  if (vnp::fnd::PropertyListSerialization::dataWithPropertyList(vnp::cf::Dict{{kMetadataIdentifierKey, name}},
                                                                vnp::fnd::PropertyListFormat::xml, &error)) {
    return std::nullopt;
  }
  return "cannot be kept in a container's metadata: " +
         (error ? vnp::cf::valueFor<std::string>(error->userInfo(), vnp::fnd::kDebugDescriptionKey).value_or("")
                : std::string());
}

// Why the bundle's groups cannot be installed: the first whose name is unfit for metadata.
std::optional<std::string> unfitGroupOf(const std::vector<std::string>& groups, const std::string& identifier) {
  for (const auto& group : groups) {
    if (auto unfit = unfitForMetadata(group)) {
      return "The application group " + control::excerpt(group) + " of " + control::excerpt(identifier) + " " + *unfit;
    }
  }
  return std::nullopt;
}

std::vector<fs::path> entriesOf(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code failure;
  for (fs::directory_iterator it(folder, failure), end; !failure && it != end; it.increment(failure)) {
    entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::string identifierOfContainer(KeptPropertyLists& lists, const fs::path& container) {
  auto metadata = lists.members((container / kMetadataName).string(), {kMetadataIdentifierKey});
  return metadata ? vnp::cf::valueFor<std::string>(*metadata, kMetadataIdentifierKey).value_or("") : "";
}

// The one bundle of an installed application's bundle container.
std::optional<fs::path> bundleIn(const fs::path& container) {
  for (const auto& entry : entriesOf(container)) {
    if (entry.extension() == ".app") return entry;
  }
  return std::nullopt;
}

// Opens an output as the application's: relative to the data directory, exactly as given.
vnp::posix::Descriptor openOutput(int dataDirectory, const std::string& path, std::string* why) {
  vnp::posix::Descriptor output(
      ::openat(dataDirectory, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0644));
  if (!output) {
    *why = "Could not open the output " + control::excerpt(path) + ": " + std::strerror(errno);
    return output;
  }
  // Opened without blocking so a FIFO nobody reads fails instead of hanging the device.
  const int flags = ::fcntl(output.get(), F_GETFL);
  if (flags >= 0) ::fcntl(output.get(), F_SETFL, flags & ~O_NONBLOCK);
  return output;
}

// The folder's entry names, or why it could not be listed.
std::error_code namesIn(const fs::path& folder, std::vector<fs::path>& names) {
  std::error_code failure;
  for (fs::directory_iterator it(folder, failure), end; !failure && it != end; it.increment(failure)) {
    names.push_back(it->path().filename());
  }
  return failure;
}

// Copies a file, a link (as a link) or a folder with everything below it, by path. A folder is
// listed before anything below it is copied, so no descriptor stays open for it meanwhile, however
// deep the bundle; a file is copied by its data alone, so a sparse file keeps its holes. A folder
// takes its mode once it is filled, so a read-only one can be copied.
std::error_code copyBundle(const fs::path& from, const fs::path& to, vnp::posix::HardLinkedCopies& linked) {
  std::error_code failure;
  const fs::file_status status = fs::symlink_status(from, failure);
  if (failure) return failure;
  if (fs::is_symlink(status)) {
    fs::copy_symlink(from, to, failure);
    return failure;
  }
  if (fs::is_directory(status)) {
    std::vector<fs::path> names;
    if (!fs::create_directory(to, failure) && !failure) failure = std::make_error_code(std::errc::file_exists);
    if (!failure) failure = namesIn(from, names);
    for (const auto& name : names) {
      if (failure) break;
      failure = copyBundle(from / name, to / name, linked);
    }
    if (!failure) fs::permissions(to, status.permissions(), failure);
    return failure;
  }
  if (!fs::is_regular_file(status)) return std::make_error_code(std::errc::not_supported);
  vnp::posix::Descriptor source(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat opened {};
  if (!source || ::fstat(source.get(), &opened) != 0) return {errno, std::generic_category()};
  // Replaced by something else since it was looked at.
  if (!S_ISREG(opened.st_mode)) return std::make_error_code(std::errc::not_supported);
  if (int error = 0; linked.link(opened, AT_FDCWD, to, &error)) return {error, std::generic_category()};
  vnp::posix::Descriptor target(
      ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, opened.st_mode & 0777));
  if (!target) return {errno, std::generic_category()};
  int error = vnp::posix::copyFileContents(source.get(), target.get());
  if (error == 0 && ::fchmod(target.get(), opened.st_mode & 07777) != 0) error = errno;
  if (error == 0) error = linked.remember(opened, target.get(), to);
  if (error == 0) error = target.close();
  return error == 0 ? std::error_code() : std::error_code(error, std::generic_category());
}

std::error_code copyBundle(const fs::path& from, const fs::path& to) {
  // A file with several names in the bundle has as many in the copy, which takes no more room.
  vnp::posix::HardLinkedCopies linked(AT_FDCWD);
  return copyBundle(from, to, linked);
}

}  // namespace

DeviceApplications::DeviceApplications(std::string dataPath, std::string runtimeRoot, std::string logStore,
                                       InSimulatorProcesses& processes, vnp::dispatch::Queue queue)
    : dataPath_(std::move(dataPath)),
      runtimeRoot_(std::move(runtimeRoot)),
      logStore_(std::move(logStore)),
      processes_(processes),
      queue_(std::move(queue)) {}

void DeviceApplications::log(const std::string& line) const { appendLogLine(logStore_, line); }

std::vector<DeviceApplications::Application> DeviceApplications::systemApplications() const {
  std::vector<Application> applications;
  if (runtimeRoot_.empty()) return applications;
  for (const auto& entry : entriesOf(fs::path(runtimeRoot_) / "Applications")) {
    if (entry.extension() != ".app") continue;
    if (auto application = describeBundle(lists_, entry, "System")) applications.push_back(std::move(*application));
  }
  return applications;
}

std::vector<DeviceApplications::Application> DeviceApplications::userApplications() const {
  std::vector<Application> applications;
  for (const auto& container : entriesOf(fs::path(dataPath_) / kBundleFolder)) {
    const std::string identifier = identifierOfContainer(lists_, container);
    auto bundle = identifier.empty() ? std::nullopt : bundleIn(container);
    auto application = bundle ? describeBundle(lists_, *bundle, "User") : std::nullopt;
    if (!application || application->identifier != identifier) continue;
    application->dataContainer = containerOf(kDataFolder, identifier);
    for (const auto& group : groupsOf(lists_, application->bundlePath)) {
      if (auto path = containerOf(kGroupFolder, group)) application->groupContainers[group] = *path;
    }
    applications.push_back(std::move(*application));
  }
  return applications;
}

std::vector<DeviceApplications::Application> DeviceApplications::applications() const {
  auto all = systemApplications();
  for (auto& application : userApplications()) all.push_back(std::move(application));
  return all;
}

std::optional<DeviceApplications::Application> DeviceApplications::find(const std::string& identifier) const {
  for (auto& application : applications()) {
    if (application.identifier == identifier) return application;
  }
  return std::nullopt;
}

std::optional<std::string> DeviceApplications::containerOf(const std::string& folder,
                                                           const std::string& identifier) const {
  for (const auto& container : entriesOf(fs::path(dataPath_) / folder)) {
    if (container.filename().string().front() != '.' && identifierOfContainer(lists_, container) == identifier) {
      return container.string();
    }
  }
  return std::nullopt;
}

std::string DeviceApplications::makeContainer(const std::string& folder, const std::string& identifier) const {
  const fs::path container = fs::path(dataPath_) / folder / vnp::fnd::UUID().UUIDString();
  std::error_code ignored;
  for (const char* part : {"Documents", "Library", "tmp"}) fs::create_directories(container / part, ignored);
  vnp::fnd::writePropertyListToFile(vnp::cf::Dict{{kMetadataIdentifierKey, identifier}},
                                    (container / kMetadataName).string(), vnp::fnd::PropertyListFormat::xml);
  return container.string();
}

std::optional<std::string> DeviceApplications::checkInstall(const std::string& bundlePath,
                                                            const std::string& identifier) const {
  // The platform's own words, which callers retry on.
  auto info = vnp::fnd::dictionaryWithContentsOfFile(bundlePath + "/Info.plist");
  if (!info) return "Failed to load Info.plist from bundle at path " + control::excerpt(bundlePath);
  const auto bundleIdentifier = vnp::cf::valueFor<std::string>(*info, "CFBundleIdentifier");
  if (!bundleIdentifier || bundleIdentifier->empty()) {
    return "The bundle at " + control::excerpt(bundlePath) + " has no CFBundleIdentifier";
  }
  if (*bundleIdentifier != identifier) {
    return "The install options name " + control::excerpt(identifier) + " but the bundle is " +
           control::excerpt(*bundleIdentifier);
  }
  if (auto unfit = unfitForMetadata(identifier)) return "The identifier " + control::excerpt(identifier) + " " + *unfit;
  if (auto unfit = unfitGroupOf(groupsOf(lists_, bundlePath), identifier)) return unfit;
  for (const auto& system : systemApplications()) {
    if (system.identifier == identifier) {
      return "Cannot install " + control::excerpt(identifier) + " over a system application";
    }
  }
  return std::nullopt;
}

void DeviceApplications::install(const std::shared_ptr<vnp::xpc::Dictionary>& message, const std::string& givenPath,
                                 const std::string& identifier) {
  // "X.app/" names the bundle "X.app": its copy needs that name, not an empty one.
  const std::string bundlePath = vnp::fnd::lexicallyStandardizedPath(givenPath);
  if (auto refusal = checkInstall(bundlePath, identifier)) return answerInstall(message, refusal);
  // The copy is made under a hidden name and only then given its place, so no half copy is ever
  // an installed application. It takes as long as the bundle's data, so it is made off the
  // service queue, which goes on answering meanwhile; the install is answered once it is placed.
  const std::string uuid = vnp::fnd::UUID().UUIDString();
  copies_.async([this, message, bundlePath, identifier, uuid] {
    const fs::path bundles = fs::path(dataPath_) / kBundleFolder;
    const fs::path staging = bundles / ("." + uuid);
    std::error_code failure;
    fs::create_directories(staging, failure);
    if (!failure) failure = copyBundle(bundlePath, staging / fs::path(bundlePath).filename());
    if (!failure &&
        !vnp::fnd::writePropertyListToFile(vnp::cf::Dict{{kMetadataIdentifierKey, identifier}},
                                           (staging / kMetadataName).string(), vnp::fnd::PropertyListFormat::xml)) {
      failure = std::make_error_code(std::errc::io_error);
    }
    queue_.async([this, message, bundlePath, identifier, uuid, failure] {
      answerInstall(message, place(bundlePath, identifier, uuid, failure));
    });
  });
}

std::optional<std::string> DeviceApplications::place(const std::string& bundlePath, const std::string& identifier,
                                                     const std::string& uuid, std::error_code failure) {
  const fs::path bundles = fs::path(dataPath_) / kBundleFolder;
  const fs::path staging = bundles / ("." + uuid);
  const fs::path bundleName = fs::path(bundlePath).filename();
  const auto previous = containerOf(kBundleFolder, identifier);
  const auto removeStaging = [&] {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
  };
  // The groups made are the copy's, which may not be those checked before it was made.
  const auto groups = failure ? std::vector<std::string>() : groupsOf(lists_, (staging / bundleName).string());
  if (auto unfit = unfitGroupOf(groups, identifier)) {
    removeStaging();
    return unfit;
  }
  if (!failure) fs::rename(staging, bundles / uuid, failure);
  if (failure) {
    removeStaging();
    return "Could not copy the bundle at " + control::excerpt(bundlePath) + ": " + failure.message();
  }
  if (previous) fs::remove_all(*previous, failure);
  // A reinstall keeps the application's data.
  if (!containerOf(kDataFolder, identifier)) makeContainer(kDataFolder, identifier);
  for (const auto& group : groups) {
    if (!containerOf(kGroupFolder, group)) makeContainer(kGroupFolder, group);
  }
  log("installd: installed " + identifier);
  return std::nullopt;
}

void DeviceApplications::answerInstall(const std::shared_ptr<vnp::xpc::Dictionary>& message,
                                       const std::optional<std::string>& refusal) {
  auto connection = message->remoteConnection();
  if (!connection) return;
  connection->send(refusal ? control::makeErrorReply(message, vnp::cs::kSimErrorDomain, kSimErrorGeneric, *refusal)
                           : vnp::xpc::Dictionary::createReply(message));
}

std::optional<std::string> DeviceApplications::uninstall(const std::string& identifier) {
  auto application = find(identifier);
  if (!application) return "No application " + control::excerpt(identifier) + " is installed";
  if (application->type == "System") return "Cannot uninstall the system application " + control::excerpt(identifier);
  if (auto running = running_.find(identifier); running != running_.end()) ::kill(running->second.pid, SIGKILL);
  std::error_code ignored;
  if (auto bundle = containerOf(kBundleFolder, identifier)) fs::remove_all(*bundle, ignored);
  if (application->dataContainer) fs::remove_all(*application->dataContainer, ignored);
  // A group stays while another application declares it.
  for (const auto& [group, path] : application->groupContainers) {
    bool shared = false;
    for (const auto& other : userApplications()) {
      const auto groups = groupsOf(lists_, other.bundlePath);
      shared = shared || std::find(groups.begin(), groups.end(), group) != groups.end();
    }
    if (!shared) fs::remove_all(path, ignored);
  }
  log("installd: uninstalled " + identifier);
  return std::nullopt;
}

std::variant<pid_t, std::string> DeviceApplications::launch(const std::string& identifier, const Launch& launch) {
  auto application = find(identifier);
  if (!application) return "No application " + control::excerpt(identifier) + " is installed";
  if (auto running = running_.find(identifier); running != running_.end()) {
    log("SpringBoard: brought " + identifier + " [" + std::to_string(running->second.pid) + "] to the foreground");
    return running->second.pid;
  }
  if (application->executable.empty()) return "The application " + control::excerpt(identifier) + " has no executable";
  vnp::posix::Descriptor dataDirectory(::open(dataPath_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dataDirectory) return "The data directory cannot be opened: " + std::string(std::strerror(errno));
  std::string why;
  vnp::posix::Descriptor output, errors;
  if (launch.standardOutput && !(output = openOutput(dataDirectory.get(), *launch.standardOutput, &why))) return why;
  if (launch.standardError && !(errors = openOutput(dataDirectory.get(), *launch.standardError, &why))) return why;

  vnp::cf::Array arguments{application->executable};
  arguments.insert(arguments.end(), launch.arguments.begin(), launch.arguments.end());
  std::string program = application->executable;
  if (launch.waitForDebugger) {
    // The trampoline stops itself before it becomes the application, under the same pid.
    arguments.insert(arguments.begin(), {kWaitApplet, application->executable});
    program = InSimulatorProcesses::simtoolsPath();
  }
  vnp::cf::Dict options{
      {SpawnRequest::kArgumentsKey, arguments},
      {SpawnRequest::kEnvironmentKey, vnp::cf::Dict(launch.environment.begin(), launch.environment.end())}};
  if (output) options[SpawnRequest::kStandardOutputKey] = std::int64_t{output.get()};
  if (errors) options[SpawnRequest::kStandardErrorKey] = std::int64_t{errors.get()};
  auto request = SpawnRequest::fromOptions(program, options, &why);
  if (!request) return why;
  auto pid = processes_.spawn(
      *request,
      [this, queue = queue_, identifier](pid_t pid, int status) {
        queue.async([this, identifier, pid, status] { ended(identifier, pid, status); });
      },
      application->dataContainer.value_or(dataPath_));
  if (!pid) return "Could not launch " + control::excerpt(identifier) + ": " + std::strerror(errno);
  char tag[8];
  std::snprintf(tag, sizeof tag, "%04X", ++launches_ & 0xFFFF);
  const std::string label = "UIKitApplication:" + identifier + "[" + tag + "][rb-legacy]";
  running_[identifier] = Running{*pid, label, {}};
  if (launchd_) launchd_->addProcess(label, *pid);
  log("SpringBoard: launched " + identifier + " [" + std::to_string(*pid) + "]" +
      (launch.waitForDebugger ? " waiting for a debugger" : ""));
  return *pid;
}

void DeviceApplications::ended(const std::string& identifier, pid_t pid, int status) {
  auto it = running_.find(identifier);
  if (it == running_.end() || it->second.pid != pid) return;
  auto entry = std::move(it->second);
  running_.erase(it);
  if (launchd_) launchd_->removeProcess(entry.label, status);
  log("SpringBoard: " + identifier + " [" + std::to_string(pid) + "] exited with " +
      (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                           : "code " + std::to_string(WEXITSTATUS(status))));
  for (const auto& request : entry.terminating) {
    if (auto connection = request->remoteConnection()) connection->send(vnp::xpc::Dictionary::createReply(request));
  }
}

void DeviceApplications::terminate(const std::shared_ptr<vnp::xpc::Dictionary>& message,
                                   vnp::xpc::Connection& connection) {
  const auto identifier = message->getString(control::kIdentifierKey).value_or("");
  auto it = running_.find(identifier);
  if (it == running_.end()) {
    return connection.send(
        control::makeErrorReply(message, vnp::cs::kSimErrorDomain, kSimErrorGeneric,
                                "The application " + control::excerpt(identifier) + " is not running"));
  }
  // Through a pidfd, so the signal cannot reach a process that took a reaped pid; answered once
  // the process is reaped and gone from launchd.
  vnp::posix::Descriptor pidfd(static_cast<int>(::syscall(SYS_pidfd_open, it->second.pid, 0)));
  if (pidfd) ::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0);
  log("SpringBoard: terminated " + identifier + " [" + std::to_string(it->second.pid) + "]");
  it->second.terminating.push_back(message);
}

bool DeviceApplications::answer(const std::shared_ptr<vnp::xpc::Dictionary>& message,
                                vnp::xpc::Connection& connection) {
  const auto command = message->getString(control::kCommandKey).value_or("");
  const bool ours = command == control::kInstallApplicationCommand ||
                    command == control::kUninstallApplicationCommand || command == control::kApplicationsCommand ||
                    command == control::kLaunchApplicationCommand || command == control::kTerminateApplicationCommand;
  if (!ours) return false;
  auto refuse = [&](const std::string& domain, std::int64_t code, const std::string& why) {
    connection.send(control::makeErrorReply(message, domain, code, why));
    return true;
  };
  const auto identifier = message->getString(control::kIdentifierKey).value_or("");
  if (command != control::kApplicationsCommand && identifier.empty()) {
    return refuse(vnp::cs::kSimErrorDomain, kSimErrorGeneric, "An application call needs an \"identifier\"");
  }
  auto reply = vnp::xpc::Dictionary::createReply(message);
  if (command == control::kTerminateApplicationCommand) {
    terminate(message, connection);
    return true;
  }
  if (command == control::kInstallApplicationCommand) {
    const auto path = message->getString(control::kPathKey);
    if (!path) return refuse(vnp::cs::kSimErrorDomain, kSimErrorGeneric, "An install needs a \"path\"");
    install(message, *path, identifier);
    return true;
  }
  if (command == control::kUninstallApplicationCommand) {
    if (auto refusal = uninstall(identifier)) return refuse(vnp::cs::kSimErrorDomain, kSimErrorGeneric, *refusal);
    connection.send(reply);
    return true;
  }
  if (command == control::kApplicationsCommand) {
    auto list = vnp::xpc::Array::create();
    for (const auto& application : applications()) {
      auto entry = vnp::xpc::Dictionary::create();
      entry->set(control::kIdentifierKey, vnp::xpc::String::create(application.identifier));
      entry->set(control::kNameKey, vnp::xpc::String::create(application.name));
      entry->set(control::kPathKey, vnp::xpc::String::create(application.bundlePath));
      entry->set(control::kTypeKey, vnp::xpc::String::create(application.type));
      if (application.dataContainer) {
        entry->set(control::kDataContainerKey, vnp::xpc::String::create(*application.dataContainer));
      }
      if (application.type == "User") {
        auto groups = vnp::xpc::Dictionary::create();
        for (const auto& [group, path] : application.groupContainers)
          groups->set(group, vnp::xpc::String::create(path));
        entry->set(control::kGroupContainersKey, groups);
      }
      list->append(entry);
    }
    reply->set(control::kApplicationsKey, list);
    connection.send(reply);
    return true;
  }
  Launch launch;
  const char* malformed = nullptr;
  if (auto list = vnp::xpc::as<vnp::xpc::Array>(message->value(control::kArgumentsKey))) {
    for (const auto& element : list->elements()) {
      auto text = vnp::xpc::as<vnp::xpc::String>(element);
      if (!text) malformed = "The launch arguments are texts";
      if (text) launch.arguments.push_back(text->bytes());
    }
  }
  if (auto values = vnp::xpc::as<vnp::xpc::Dictionary>(message->value(control::kEnvironmentKey))) {
    for (const auto& [name, value] : values->entries()) {
      auto text = vnp::xpc::as<vnp::xpc::String>(value);
      if (!text) malformed = "The launch environment's values are texts";
      if (text) launch.environment[name] = text->bytes();
    }
  }
  launch.waitForDebugger = message->getBool(control::kWaitForDebuggerKey).value_or(false);
  launch.standardOutput = message->getString(control::kStandardOutputKey);
  launch.standardError = message->getString(control::kStandardErrorKey);
  if (malformed) return refuse(vnp::cs::kSimErrorDomain, kSimErrorGeneric, malformed);
  auto result = this->launch(identifier, launch);
  if (auto* why = std::get_if<std::string>(&result)) return refuse(vnp::cs::kSimErrorDomain, kSimErrorGeneric, *why);
  reply->set(control::kPidKey, vnp::xpc::Int64::create(std::get<pid_t>(result)));
  connection.send(reply);
  return true;
}

void DeviceApplications::registerCommands(TestControlService& testControl) {
  testControl.addDumpSection([this] {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& application : applications()) {
      auto running = running_.find(application.identifier);
      list.push_back(
          {{"identifier", application.identifier},
           {"type", application.type},
           {"dataContainer",
            application.dataContainer ? nlohmann::json(*application.dataContainer) : nlohmann::json(nullptr)},
           {"groupContainers", application.groupContainers},
           {"pid", running == running_.end() ? nlohmann::json(nullptr) : nlohmann::json(running->second.pid)}});
    }
    return nlohmann::json{{"applications", list}};
  });
}

}  // namespace vnsim::runtime
