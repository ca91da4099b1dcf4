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
#include <cstdlib>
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

using BundleFile = vnp::fnd::Bundle::File;

// Why the device does not take a file the bundle names (`what`, such as "executable"); nothing
// when it is found beneath the bundle, or not there.
std::optional<std::string> unfitFile(const BundleFile& file, const std::string& what) {
  switch (file.status) {
    case BundleFile::Status::leadsOut:
      return "a link on the way to its " + what + " " + control::excerpt(file.place) + " leads out of the bundle";
    case BundleFile::Status::ambiguous:
      return "it holds two property lists, " + file.place + " and " + file.otherPlace +
             ", and only one may say what the application is";
    case BundleFile::Status::notRegular:
      return "its " + what + " " + control::excerpt(file.place) + " is not a regular file";
    case BundleFile::Status::unfitName:
      return "its executable name " + control::excerpt(file.place) + " is a path, not a name";
    case BundleFile::Status::found:
    case BundleFile::Status::absent:
      break;
  }
  return std::nullopt;
}

// A bundle's folder, opened once; every file read from it is found beneath it.
vnp::posix::Descriptor openBundleFolder(const std::string& path, int flags = 0) {
  return vnp::posix::Descriptor(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | flags));
}

// The executable's name: CFBundleExecutable, else the bundle's own, as the platform's bundle has it.
std::string executableNameOf(const vnp::cf::Dict& info, const fs::path& bundle) {
  return vnp::cf::valueFor<std::string>(info, "CFBundleExecutable").value_or(bundle.stem().string());
}

// The members of an Info.plist the device keeps, the same at an install and in a listing, so
// what an install read is what the listing finds.
std::optional<vnp::cf::Dict> infoMembers(KeptPropertyLists& lists, const BundleFile& infoPlist) {
  return lists.members(infoPlist, {"CFBundleIdentifier", "CFBundleName", "CFBundleExecutable"});
}

// The application a bundle describes. Without an Info.plist the device can read that names an
// identifier, the identifier is empty and `problem` says why.
DeviceApplications::Application describeBundle(KeptPropertyLists& lists, const fs::path& bundle,
                                               const std::string& type) {
  DeviceApplications::Application application;
  application.name = bundle.stem().string();
  application.bundlePath = bundle.string();
  application.type = type;
  // An installed bundle is the device's own copy, never a link in its place.
  const auto folder = openBundleFolder(bundle.string(), type == "User" ? O_NOFOLLOW : 0);
  const auto infoPlist = folder ? vnp::fnd::Bundle::locateInfoPlist(folder.get()) : BundleFile{};
  if (auto unfit = unfitFile(infoPlist, "property list")) {
    application.problem = *unfit;
    return application;
  }
  // The runtime's own bundles are read at once; an installed one's list, as long as it takes,
  // is read on the reader, the application marked meanwhile.
  std::optional<vnp::cf::Dict> info;
  if (type == "User") {
    auto soon = lists.membersSoon(infoPlist, {"CFBundleIdentifier", "CFBundleName", "CFBundleExecutable"});
    if (soon.beingRead) {
      application.problem = "its Info.plist is still being read";
      return application;
    }
    info = std::move(soon.members);
  } else {
    info = infoMembers(lists, infoPlist);
  }
  const auto identifier = info ? vnp::cf::valueFor<std::string>(*info, "CFBundleIdentifier") : std::nullopt;
  if (!identifier || identifier->empty()) {
    application.problem = info ? "its Info.plist names no CFBundleIdentifier" : "its Info.plist cannot be read";
    return application;
  }
  application.identifier = *identifier;
  application.name = vnp::cf::valueFor<std::string>(*info, "CFBundleName").value_or(application.name);
  const auto executable =
      vnp::fnd::Bundle::locateExecutable(folder.get(), infoPlist.place, executableNameOf(*info, bundle));
  if (executable.found()) application.executable = (bundle / executable.place).string();
  return application;
}

// The groups the entitlements of the bundle open at `folder` declare.
std::vector<std::string> groupsOf(KeptPropertyLists& lists, int folder) {
  std::vector<std::string> groups;
  auto entitlements = lists.members(vnp::fnd::Bundle::locateFile(folder, "Entitlements.plist"), {kGroupsEntitlement});
  if (!entitlements) return groups;
  auto it = entitlements->find(kGroupsEntitlement);
  const auto* list = it == entitlements->end() ? nullptr : it->second.get<vnp::cf::Array>();
  for (std::size_t i = 0; list && i < list->size(); ++i) {
    const auto* group = (*list)[i].get<std::string>();
    if (group && !group->empty()) groups.push_back(*group);
  }
  return groups;
}

std::vector<std::string> groupsOfInstalled(KeptPropertyLists& lists, const std::string& bundlePath) {
  const auto folder = openBundleFolder(bundlePath, O_NOFOLLOW);
  return folder ? groupsOf(lists, folder.get()) : std::vector<std::string>();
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

// Why the item, named from the bundle's folder, could not be copied.
std::string copyFailure(const fs::path& item, const std::string& why) {
  return "cannot copy " + control::excerpt(item.string()) + ": " + why;
}

std::string copyFailure(const fs::path& item, const std::error_code& failure) {
  return copyFailure(item, failure.message());
}

// Copies a file, a link (as a link) or a folder with everything below it, by path; `item` names it
// from the bundle's folder for the reason it gives when it cannot (empty when it could). A folder
// is listed before anything below it is copied, so no descriptor stays open for it meanwhile,
// however deep the bundle; a file is copied by its data alone, so a sparse file keeps its holes. A
// folder takes its mode once it is filled, so a read-only one can be copied.
std::string copyBundle(const fs::path& from, const fs::path& to, const fs::path& item,
                       vnp::posix::HardLinkedCopies& linked) {
  std::error_code failure;
  const fs::file_status status = fs::symlink_status(from, failure);
  if (failure) return copyFailure(item, failure);
  if (fs::is_symlink(status)) {
    fs::copy_symlink(from, to, failure);
    return failure ? copyFailure(item, failure) : std::string();
  }
  if (fs::is_directory(status)) {
    std::vector<fs::path> names;
    if (!fs::create_directory(to, failure) && !failure) failure = std::make_error_code(std::errc::file_exists);
    if (!failure) failure = namesIn(from, names);
    if (failure) return copyFailure(item, failure);
    for (const auto& name : names) {
      if (auto why = copyBundle(from / name, to / name, item / name, linked); !why.empty()) return why;
    }
    fs::permissions(to, status.permissions(), failure);
    return failure ? copyFailure(item, failure) : std::string();
  }
  const std::string notAFile = "it is a socket, FIFO or device, which a bundle cannot hold";
  if (!fs::is_regular_file(status)) return copyFailure(item, notAFile);
  vnp::posix::Descriptor source(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat opened {};
  if (!source || ::fstat(source.get(), &opened) != 0) return copyFailure(item, std::strerror(errno));
  if (!S_ISREG(opened.st_mode)) return copyFailure(item, "it was replaced by something else while it was copied");
  if (int error = 0; linked.link(opened, AT_FDCWD, to, &error)) {
    return error == 0 ? std::string() : copyFailure(item, std::strerror(error));
  }
  vnp::posix::Descriptor target(
      ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, opened.st_mode & 0777));
  if (!target) return copyFailure(item, std::strerror(errno));
  int error = vnp::posix::copyFileContents(source.get(), target.get());
  if (error == 0 && ::fchmod(target.get(), opened.st_mode & 07777) != 0) error = errno;
  if (error == 0) error = linked.remember(opened, target.get(), to);
  if (error == 0) error = target.close();
  return error == 0 ? std::string() : copyFailure(item, std::strerror(error));
}

std::string copyBundle(const fs::path& from, const fs::path& to) {
  // A file with several names in the bundle has as many in the copy, which takes no more room.
  vnp::posix::HardLinkedCopies linked(AT_FDCWD);
  return copyBundle(from, to, from.filename(), linked);
}

// What an install checks of a bundle, on the copies' queue: its Info.plist, executable and
// entitlements found beneath the folder open at `folder` (errors name it `shown`), read there,
// and the groups it declares. Run on the bundle given, then on the device's own copy, which is
// what is installed; the lists read of the copy are kept for the listings, which then never read
// them on the service queue while the copy stays as it was installed.
struct ExaminedBundle {
  std::optional<std::string> refusal;
  std::vector<std::string> groups;
  KeptPropertyLists lists;
};

ExaminedBundle examineBundle(int folder, const std::string& shown, const std::string& identifier) {
  const auto refuse = [&](const std::string& why) {
    return ExaminedBundle{"The bundle at " + control::excerpt(shown) + " cannot be installed as " + why, {}, {}};
  };
  ExaminedBundle examined;
  KeptPropertyLists& lists = examined.lists;
  const auto infoPlist = vnp::fnd::Bundle::locateInfoPlist(folder);
  if (auto unfit = unfitFile(infoPlist, "property list")) return refuse(*unfit);
  const auto info = infoMembers(lists, infoPlist);
  // The platform's own words, which callers retry on.
  if (!info) return {"Failed to load Info.plist from bundle at path " + control::excerpt(shown), {}, {}};
  const auto bundleIdentifier = vnp::cf::valueFor<std::string>(*info, "CFBundleIdentifier");
  if (!bundleIdentifier || bundleIdentifier->empty()) {
    return {"The bundle at " + control::excerpt(shown) + " has no CFBundleIdentifier", {}, {}};
  }
  if (*bundleIdentifier != identifier) {
    return {"The install options name " + control::excerpt(identifier) + " but the bundle is " +
                control::excerpt(*bundleIdentifier),
            {},
            {}};
  }
  const auto executable =
      vnp::fnd::Bundle::locateExecutable(folder, infoPlist.place, executableNameOf(*info, fs::path(shown)));
  if (auto unfit = unfitFile(executable, "executable")) return refuse(*unfit);
  const auto entitlements = vnp::fnd::Bundle::locateFile(folder, "Entitlements.plist");
  if (auto unfit = unfitFile(entitlements, "entitlements")) return refuse(*unfit);
  examined.groups = groupsOf(lists, folder);
  examined.refusal = unfitGroupOf(examined.groups, identifier);
  return examined;
}

}  // namespace

DeviceApplications::DeviceApplications(std::string dataPath, std::string runtimeRoot, std::string logStore,
                                       InSimulatorProcesses& processes, vnp::dispatch::Queue queue)
    : dataPath_(std::move(dataPath)),
      runtimeRoot_(std::move(runtimeRoot)),
      logStore_(std::move(logStore)),
      processes_(processes),
      queue_(std::move(queue)) {
  lists_.readOn(queue_, vnp::dispatch::DedicatedQueue("com.quorvel.vnsim.runtime.lists"),
                [this] { answerWaitingListings(); });
}

void DeviceApplications::log(const std::string& line) const { appendLogLine(logStore_, line); }

std::vector<DeviceApplications::Application> DeviceApplications::systemApplications() const {
  std::vector<Application> applications;
  if (runtimeRoot_.empty()) return applications;
  for (const auto& entry : entriesOf(fs::path(runtimeRoot_) / "Applications")) {
    if (entry.extension() != ".app") continue;
    auto application = describeBundle(lists_, entry, "System");
    if (!application.problem) applications.push_back(std::move(application));
  }
  return applications;
}

std::vector<DeviceApplications::Application> DeviceApplications::userApplications() const {
  std::vector<Application> applications;
  for (const auto& container : entriesOf(fs::path(dataPath_) / kBundleFolder)) {
    const std::string identifier = identifierOfContainer(lists_, container);
    auto bundle = identifier.empty() ? std::nullopt : bundleIn(container);
    if (!bundle) continue;
    auto application = describeBundle(lists_, *bundle, "User");
    // Listed under the identifier it was installed as, whatever its Info.plist holds now, so it
    // can still be uninstalled; it cannot be launched.
    if (application.identifier != identifier) {
      if (!application.problem) {
        application.problem = "its Info.plist names " + control::excerpt(application.identifier) + " instead";
      }
      application.identifier = identifier;
      application.executable.clear();
    }
    application.dataContainer = containerOf(kDataFolder, identifier);
    for (const auto& group : groupsOfInstalled(lists_, application.bundlePath)) {
      if (auto path = containerOf(kGroupFolder, group)) application.groupContainers[group] = *path;
    }
    applications.push_back(std::move(application));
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

std::optional<std::string> DeviceApplications::checkInstall(const std::string& identifier) const {
  if (auto unfit = unfitForMetadata(identifier)) return "The identifier " + control::excerpt(identifier) + " " + *unfit;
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
  if (auto refusal = checkInstall(identifier)) return answerInstall(message, refusal);
  // The bundle is read and copied off the service queue, which goes on answering meanwhile: its
  // lists take as long as their bytes, its copy as long as its data. The copy is made under a
  // hidden name, checked as the bundle was, and only then given its place, so no half copy and
  // no copy other than the one checked is ever an installed application.
  const std::string uuid = vnp::fnd::UUID().UUIDString();
  copies_.async([this, message, bundlePath, identifier, uuid] {
    const fs::path staging = fs::path(dataPath_) / kBundleFolder / ("." + uuid);
    const fs::path copy = staging / fs::path(bundlePath).filename();
    const auto given = openBundleFolder(bundlePath);
    ExaminedBundle examined{"Failed to load Info.plist from bundle at path " + control::excerpt(bundlePath), {}, {}};
    if (given) examined = examineBundle(given.get(), bundlePath, identifier);
    if (!examined.refusal) {
      std::error_code failure;
      fs::create_directories(staging, failure);
      const std::string why = failure ? failure.message() : copyBundle(bundlePath, copy);
      if (!why.empty()) examined.refusal = "Could not copy the bundle at " + control::excerpt(bundlePath) + ": " + why;
    }
    if (!examined.refusal) {
      const auto copied = openBundleFolder(copy.string(), O_NOFOLLOW);
      examined = copied ? examineBundle(copied.get(), bundlePath, identifier)
                        : ExaminedBundle{"Could not open the copy of " + control::excerpt(bundlePath), {}, {}};
    }
    if (!examined.refusal &&
        !vnp::fnd::writePropertyListToFile(vnp::cf::Dict{{kMetadataIdentifierKey, identifier}},
                                           (staging / kMetadataName).string(), vnp::fnd::PropertyListFormat::xml)) {
      examined.refusal = "Could not write the metadata of the copy of " + control::excerpt(bundlePath);
    }
    if (examined.refusal) {
      std::error_code ignored;
      fs::remove_all(staging, ignored);
    }
    queue_.async([this, message, bundlePath, identifier, uuid, examined] {
      if (examined.refusal) return answerInstall(message, examined.refusal);
      lists_.adopt(examined.lists);
      answerInstall(message, place(bundlePath, identifier, uuid, examined.groups));
    });
  });
}

std::optional<std::string> DeviceApplications::place(const std::string& bundlePath, const std::string& identifier,
                                                     const std::string& uuid, const std::vector<std::string>& groups) {
  const fs::path bundles = fs::path(dataPath_) / kBundleFolder;
  const fs::path staging = bundles / ("." + uuid);
  const auto previous = containerOf(kBundleFolder, identifier);
  std::error_code failure;
  fs::rename(staging, bundles / uuid, failure);
  if (failure) {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    return "Could not place the copy of the bundle at " + control::excerpt(bundlePath) + ": " + failure.message();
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
      const auto groups = groupsOfInstalled(lists_, other.bundlePath);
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
  if (application->problem) {
    return "The application " + control::excerpt(identifier) + " cannot be launched as " + *application->problem;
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

void DeviceApplications::listApplications(const std::shared_ptr<vnp::xpc::Dictionary>& message) {
  // Listing starts the reads of the lists not kept; the answer waits a while for them.
  const auto now = applications();
  if (!lists_.reading()) return answerListing(message, now);
  const auto turn = ++listings_;
  waitingListings_.emplace(turn, message);
  queue_.asyncAfter(kListingWait, [this, turn] {
    const auto waiting = waitingListings_.find(turn);
    if (waiting == waitingListings_.end()) return;
    const auto message = waiting->second;
    waitingListings_.erase(waiting);
    answerListing(message, applications());
  });
}

void DeviceApplications::answerWaitingListings() {
  if (lists_.reading() || waitingListings_.empty()) return;
  const auto waiting = std::exchange(waitingListings_, {});
  const auto now = applications();
  for (const auto& [turn, message] : waiting) answerListing(message, now);
}

void DeviceApplications::answerListing(const std::shared_ptr<vnp::xpc::Dictionary>& message,
                                       const std::vector<Application>& applications) const {
  auto connection = message->remoteConnection();
  if (!connection) return;
  auto list = vnp::xpc::Array::create();
  for (const auto& application : applications) {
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
      for (const auto& [group, path] : application.groupContainers) groups->set(group, vnp::xpc::String::create(path));
      entry->set(control::kGroupContainersKey, groups);
    }
    list->append(entry);
  }
  auto reply = vnp::xpc::Dictionary::createReply(message);
  reply->set(control::kApplicationsKey, list);
  connection->send(reply);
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
    listApplications(message);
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
  testControl.addCommand("slow-list-reads", [this](const std::vector<std::string>& arguments) {
    if (arguments.size() != 1) return TestControlAnswer::refused("slow-list-reads <milliseconds>");
    lists_.slowReadsBy(std::chrono::milliseconds(std::strtoll(arguments[0].c_str(), nullptr, 10)));
    return TestControlAnswer::done();
  });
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
           {"problem", application.problem ? nlohmann::json(*application.problem) : nlohmann::json(nullptr)},
           {"pid", running == running_.end() ? nlohmann::json(nullptr) : nlohmann::json(running->second.pid)}});
    }
    return nlohmann::json{{"applications", list}};
  });
}

}  // namespace vnsim::runtime
