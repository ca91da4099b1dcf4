// vnsim: the simulated platform's admin command.
//
//   vnsim create <set> <name> <deviceType> <runtime>   makes a device, prints its UDID
//   vnsim list <set>                                   one line per device
//   vnsim boot <set> <udid> [--env KEY=VALUE]... [--attached]
//                                                      boots it and waits until it is booted;
//                                                      attached, the device lives only until
//                                                      this command ends, which it does at the
//                                                      end of its standard input
//   vnsim shutdown <set> <udid>                        shuts it down (a shut-down one is left so)
//   vnsim erase <set> <udid>                           wipes its data
//   vnsim delete <set> <udid>                          removes it
//   vnsim reap <set>                                   shuts every device down, waits for all
//   vnsim doctor                                       checks what the simulated platform needs
//   vnsim ctl <set> <udid> <command> [<argument>]...  sends a command to the test control of
//                                                      the booted device, prints its answer
//
// Device types and runtimes are named by name or identifier. Exit status 0 on success, 1 on
// failure, 64 on a bad command line.
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "standin/common/ControlProtocol.h"
#include "standin/common/DeviceDirectory.h"
#include "standin/common/RealPath.h"
#include "standin/common/ServiceAddress.h"
#include "vnp/cs/SimDevice.h"
#include "vnp/cs/SimDeviceSet.h"
#include "vnp/cs/SimDeviceType.h"
#include "vnp/cs/SimError.h"
#include "vnp/cs/SimRuntime.h"
#include "vnp/cs/SimServiceContext.h"
#include "vnp/fnd/Bundle.h"
#include "vnp/objc/Runtime.h"
#include "vnp/paths/Paths.h"
#include "vnp/posix/Descriptor.h"
#include "vnp/xpc/Connection.h"

namespace {

using vnp::fnd::ErrorRef;

constexpr int kFailure = 1;
constexpr int kUsage = 64;

const char* const kUsageText =
    "usage: vnsim create <set> <name> <deviceType> <runtime>\n"
    "       vnsim list <set>\n"
    "       vnsim boot <set> <udid> [--env KEY=VALUE]... [--attached]\n"
    "       vnsim shutdown|erase|delete <set> <udid>\n"
    "       vnsim reap <set>\n"
    "       vnsim doctor\n"
    "       vnsim ctl <set> <udid> <command> [<argument>]...\n"
    "         service <name> normal|error <domain> <code> [<text>] [once]|silent|malformed|interrupt\n"
    "         dump\n"
    "         journal|journal-clear\n"
    "         dtuhid.probeDelayMs|purple.blockMs|indigo.failNext <integer>\n"
    "         addDisplay integrated|external [<w>x<h>@<scale>]   (answers the new identity)\n"
    "         removeDisplay|setActive <identity>\n"
    "         transition <identity> <ms>\n"
    "         orientation portrait|portraitUpsideDown|landscapeLeft|landscapeRight\n"
    "         reportStyle displays|legacy|unknownActivity\n";

struct Failure {
  std::string message;
};

std::string describe(const ErrorRef& error) { return error ? error->localizedDescription() : "unknown error"; }

std::string stateName(std::uint64_t state) {
  static const char* const names[] = {"Creating", "Shutdown", "Booting", "Booted", "Shutting Down"};
  return state < std::size(names) ? names[state] : "Unknown(" + std::to_string(state) + ")";
}

// The developer directory the selection link names, read as the library reads it: the link is
// the platform's and lives below the platform root, and neither a link that leads nowhere nor one
// to the root or the command-line tools selects a developer directory.
std::string selectedDeveloperDirectory() {
  const std::string link = vnp::paths::host("/var/db/xcode_select_link");
  const auto developer = vnsim::realPath(link);
  if (!developer) throw Failure{"no developer directory is selected: the link " + link + " leads to no item"};
  if (*developer == "/" || *developer == "/Library/Developer/CommandLineTools") {
    throw Failure{"no developer directory is selected: the link " + link + " leads to " + *developer};
  }
  return *developer;
}

std::shared_ptr<vnp::cs::SimServiceContext> serviceContext() {
  auto bundle = vnp::fnd::Bundle::bundleWithPath("/Library/Developer/PrivateFrameworks/CoreSimulator.framework");
  ErrorRef error;
  if (!bundle || !bundle->load(&error)) throw Failure{"cannot load the simulator framework: " + describe(error)};
  auto cls = vnp::objc::as<vnp::cs::SimServiceContextClass>(vnp::objc::lookUpClass("SimServiceContext"));
  if (!cls) throw Failure{"the simulator framework has no service context"};
  const char* fromEnvironment = std::getenv("DEVELOPER_DIR");
  const std::string developerDir =
      fromEnvironment && *fromEnvironment ? std::string(fromEnvironment) : selectedDeveloperDirectory();
  auto context = cls->sharedServiceContextForDeveloperDir(developerDir, &error);
  if (!context) throw Failure{describe(error)};
  return context;
}

// Only `create` makes a missing set: any other command on a mistyped path says so instead.
std::shared_ptr<vnp::cs::SimDeviceSet> openSet(const std::string& path, bool creating = false) {
  if (path.empty()) throw Failure{"the device set path is empty"};
  if (!creating) {
    std::error_code failure;
    const bool exists = std::filesystem::is_directory(path, failure);
    if (failure && failure != std::errc::no_such_file_or_directory) {
      throw Failure{"cannot open the device set " + path + ": " + failure.message()};
    }
    if (!exists) throw Failure{"no device set at " + path};
  }
  ErrorRef error;
  auto set = serviceContext()->deviceSetWithPath(std::filesystem::absolute(path).lexically_normal().string(), &error);
  if (!set) throw Failure{describe(error)};
  return set;
}

std::shared_ptr<vnp::cs::SimDevice> findDevice(const std::shared_ptr<vnp::cs::SimDeviceSet>& set,
                                               const std::string& udidText) {
  auto udid = vnp::fnd::UUID::fromString(udidText);
  if (!udid) throw Failure{"not a UDID: " + udidText};
  auto devices = set->devicesByUDID();
  auto it = devices.find(*udid);
  if (it == devices.end()) throw Failure{"no device " + udidText + " in " + set->setPath().value_or("?")};
  return it->second;
}

// Runs an asynchronous call and waits for its completion.
ErrorRef await(const std::function<void(vnp::dispatch::Queue, vnp::cs::Completion)>& call) {
  std::promise<ErrorRef> done;
  call(vnp::dispatch::Queue("com.quorvel.vnsim.completion"), [&done](ErrorRef error) { done.set_value(error); });
  return done.get_future().get();
}

template <typename T>
std::shared_ptr<T> named(const std::vector<std::shared_ptr<T>>& candidates, const std::string& wanted,
                         const char* what) {
  for (const auto& candidate : candidates) {
    if (candidate->name() == wanted || candidate->identifier() == wanted) return candidate;
  }
  std::string known;
  for (const auto& candidate : candidates)
    known += "\n  " + candidate->name().value_or("?") + " (" + candidate->identifier().value_or("?") + ")";
  throw Failure{std::string("no ") + what + " named " + wanted + "; known:" + known};
}

int create(const std::string& setPath, const std::string& name, const std::string& typeName,
           const std::string& runtimeName) {
  auto context = serviceContext();
  auto type = named(context->supportedDeviceTypes(), typeName, "device type");
  auto runtime = named(context->supportedRuntimes(), runtimeName, "runtime");
  auto set = openSet(setPath, true);
  std::promise<std::pair<ErrorRef, std::shared_ptr<vnp::cs::SimDevice>>> done;
  set->createDeviceAsyncWithType(type, runtime, name, vnp::dispatch::Queue("com.quorvel.vnsim.completion"),
                                 [&done](ErrorRef error, std::shared_ptr<vnp::cs::SimDevice> device) {
                                   done.set_value({error, device});
                                 });
  auto [error, device] = done.get_future().get();
  if (!device) throw Failure{describe(error)};
  std::printf("%s\n", device->UDID().UUIDString().c_str());
  return 0;
}

// A text as one line of a listing: control characters (C0, DEL, C1) and backslashes are escaped,
// so that a name can neither start a forged line nor send the terminal a command.
std::string printable(const std::string& text) {
  std::string line;
  char escape[8];
  for (std::size_t index = 0; index < text.size(); ++index) {
    const auto byte = static_cast<unsigned char>(text[index]);
    const auto next = index + 1 < text.size() ? static_cast<unsigned char>(text[index + 1]) : 0;
    if (byte < 0x20 || byte == 0x7f) {
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      line += escape;
    } else if (byte == 0xc2 && next >= 0x80 && next <= 0x9f) {
      std::snprintf(escape, sizeof escape, "\\u%04x", next);
      line += escape;
      ++index;
    } else if (byte == '\\') {
      line += "\\\\";
    } else {
      line += static_cast<char>(byte);
    }
  }
  return line;
}

int list(const std::string& setPath) {
  for (const auto& [udid, device] : openSet(setPath)->devicesByUDID()) {
    if (auto reason = device->availabilityError()) {
      std::printf("%s Unusable (%s)\n", udid.UUIDString().c_str(), printable(*reason).c_str());
      continue;
    }
    auto type = device->deviceType();
    auto runtime = device->runtime();
    std::printf("%s %s %s (%s, %s)%s\n", udid.UUIDString().c_str(), stateName(device->state()).c_str(),
                printable(device->name()).c_str(), type ? printable(type->name().value_or("?")).c_str() : "?",
                runtime ? printable(runtime->name().value_or("?")).c_str() : "?",
                device->available() ? "" : " unavailable");
  }
  return 0;
}

int boot(const std::string& setPath, const std::string& udid, const std::vector<std::string>& options) {
  vnp::cf::Dict environment;
  bool attached = false;
  for (std::size_t index = 0; index < options.size(); ++index) {
    if (options[index] == "--attached") {
      attached = true;
      continue;
    }
    const auto equals = index + 1 < options.size() ? options[index + 1].find('=') : std::string::npos;
    if (options[index] != "--env" || equals == std::string::npos || equals == 0) throw Failure{kUsageText};
    const std::string& assignment = options[++index];
    environment[assignment.substr(0, equals)] = assignment.substr(equals + 1);
  }
  auto device = findDevice(openSet(setPath), udid);
  const vnp::cf::Dict bootOptions{{vnp::cs::kBootOptionPersist, !attached},
                                  {vnp::cs::kBootOptionEnvironment, environment}};
  if (auto error =
          await([&](auto queue, auto completion) { device->bootAsyncWithOptions(bootOptions, queue, completion); })) {
    throw Failure{describe(error)};
  }
  if (attached) {
    std::printf("booted\n");
    std::fflush(stdout);
    char buffer[256];
    while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
    }
  }
  return 0;
}

// A shut-down device counts as shut down, whoever got there first.
bool alreadyShutDown(const ErrorRef& error) {
  return error && error->domain() == vnp::cs::kSimErrorDomain && error->code() == vnp::cs::kSimErrorIncorrectState;
}

int shutdown(const std::string& setPath, const std::string& udid) {
  auto device = findDevice(openSet(setPath), udid);
  auto error = await([&](auto queue, auto completion) { device->shutdownAsyncWithCompletionQueue(queue, completion); });
  if (error && !alreadyShutDown(error)) throw Failure{describe(error)};
  return 0;
}

int erase(const std::string& setPath, const std::string& udid) {
  auto device = findDevice(openSet(setPath), udid);
  if (auto error = await([&](auto queue, auto completion) {
        device->eraseContentsAndSettingsAsyncWithCompletionQueue(queue, completion);
      })) {
    throw Failure{describe(error)};
  }
  return 0;
}

int remove(const std::string& setPath, const std::string& udid) {
  auto set = openSet(setPath);
  auto device = findDevice(set, udid);
  if (auto error = await([&](auto queue, auto completion) { set->deleteDeviceAsync(device, queue, completion); })) {
    throw Failure{describe(error)};
  }
  return 0;
}

int reap(const std::string& setPath) {
  auto set = openSet(setPath);
  std::vector<std::pair<std::shared_ptr<vnp::cs::SimDevice>, std::future<ErrorRef>>> pending;
  for (const auto& [udid, device] : set->devicesByUDID()) {
    auto done = std::make_shared<std::promise<ErrorRef>>();
    pending.emplace_back(device, done->get_future());
    device->shutdownAsyncWithCompletionQueue(vnp::dispatch::Queue("com.quorvel.vnsim.completion"),
                                             [done](ErrorRef error) { done->set_value(error); });
  }
  int status = 0;
  for (auto& [device, future] : pending) {
    auto error = future.get();
    // A device that cannot be used (its record unreadable) has no runtime to stop.
    if (error && !alreadyShutDown(error) && !device->availabilityError()) {
      std::fprintf(stderr, "vnsim: %s: %s\n", device->UDID().UUIDString().c_str(), describe(error).c_str());
      status = kFailure;
    }
  }
  return status;
}

// Reports one check; gives whether it passed.
bool check(const char* what, bool passed, int errorNumber = 0) {
  if (passed) {
    std::printf("ok       %s\n", what);
  } else {
    std::printf("missing  %s%s%s\n", what, errorNumber ? ": " : "", errorNumber ? std::strerror(errorNumber) : "");
  }
  return passed;
}

// A descriptor made for a check, closed again; errno kept for the report.
bool made(int fd, int* errorNumber) {
  *errorNumber = fd < 0 ? errno : 0;
  return vnp::posix::Descriptor(fd).valid();
}

int doctor() {
  bool healthy = true;
  int errorNumber = 0;
  healthy &= check("memfd (display surfaces)",
                   made(static_cast<int>(::memfd_create("vnsim-doctor", MFD_CLOEXEC)), &errorNumber), errorNumber);
  healthy &= check("pidfd (runtime and child exits)",
                   made(static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0)), &errorNumber), errorNumber);
  healthy &=
      check("inotify (device state across processes)", made(::inotify_init1(IN_CLOEXEC), &errorNumber), errorNumber);
  const vnp::posix::Descriptor seqpacket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  const std::string name = "vnsim/doctor/" + std::to_string(::getpid());
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const bool bound =
      seqpacket && ::bind(seqpacket.get(), reinterpret_cast<sockaddr*>(&address),
                          static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())) == 0;
  errorNumber = bound ? 0 : errno;
  healthy &= check("abstract SOCK_SEQPACKET sockets (device services)", bound, errorNumber);
  const std::string runtime =
      vnp::paths::host("/Library/Developer/PrivateFrameworks/CoreSimulator.framework/Resources/bin/vnsim-runtime");
  const bool runnable = ::access(runtime.c_str(), X_OK) == 0;
  healthy &= check(("device runtime " + runtime).c_str(), runnable, runnable ? 0 : errno);
  bool contextMade = false;
  try {
    contextMade = serviceContext() != nullptr;
  } catch (const Failure& failure) {
    std::printf("         %s\n", failure.message.c_str());
  }
  healthy &= check(("simulator framework below " + vnp::paths::platformRoot()).c_str(), contextMade);
  return healthy ? 0 : kFailure;
}

// Sends a command to the test control of a booted device and waits for its answer.
int ctl(const std::string& setPath, const std::string& udidText, const std::vector<std::string>& words) {
  auto udid = vnp::fnd::UUID::fromString(udidText);
  if (!udid) throw Failure{"not a UDID: " + udidText};
  if (setPath.empty()) throw Failure{"the device set path is empty"};
  std::error_code failure;
  const auto deviceDirectory = std::filesystem::absolute(setPath, failure) / udid->UUIDString();
  const bool exists = !failure && std::filesystem::is_directory(deviceDirectory, failure);
  if (failure) throw Failure{"cannot open the device " + deviceDirectory.string() + ": " + failure.message()};
  if (!exists) throw Failure{"no device " + udidText + " in " + setPath};
  if (words.empty()) throw Failure{kUsageText};
  // A copy of a set made while its device ran records the original's socket folder: without a
  // runtime of its own, the device would be answered by the original's.
  if (!vnsim::DeviceDirectory(deviceDirectory.string()).isRuntimeAlive()) {
    throw Failure{"the device " + udidText + " is not booted"};
  }
  auto request = vnsim::control::makeRequest(words[0]);
  auto arguments = vnp::xpc::Array::create();
  for (auto word = words.begin() + 1; word != words.end(); ++word) arguments->append(vnp::xpc::String::create(*word));
  request->set(vnsim::control::kArgumentsKey, arguments);

  const std::string address =
      vnsim::serviceAddress(deviceDirectory.string(), udid->UUIDString(), vnsim::control::kTestControlService);
  const auto answered = vnsim::control::askOnce(address, request, std::chrono::seconds(10));
  if (!answered) throw Failure{"the device's test control did not answer"};
  auto reply = vnp::xpc::as<vnp::xpc::Dictionary>(answered);
  if (!reply) {
    auto refusal = vnp::xpc::as<vnp::xpc::Error>(answered);
    std::string reason = refusal && refusal->description() ? *refusal->description() : "the device is not booted";
    if (const std::string missing = vnsim::missingServiceSocket(address); !missing.empty()) reason += "; " + missing;
    throw Failure{reason};
  }
  if (auto error = vnsim::control::errorOf(*reply)) throw Failure{describe(error)};
  if (auto output = reply->getString(vnsim::control::kOutputKey)) std::printf("%s\n", output->c_str());
  return 0;
}

int run(const std::vector<std::string>& arguments) {
  const std::size_t count = arguments.size();
  const std::string command = count > 0 ? arguments[0] : "";
  if (command == "create" && count == 5) return create(arguments[1], arguments[2], arguments[3], arguments[4]);
  if (command == "list" && count == 2) return list(arguments[1]);
  if (command == "boot" && count >= 3)
    return boot(arguments[1], arguments[2], {arguments.begin() + 3, arguments.end()});
  if (command == "shutdown" && count == 3) return shutdown(arguments[1], arguments[2]);
  if (command == "erase" && count == 3) return erase(arguments[1], arguments[2]);
  if (command == "delete" && count == 3) return remove(arguments[1], arguments[2]);
  if (command == "reap" && count == 2) return reap(arguments[1]);
  if (command == "doctor" && count == 1) return doctor();
  if (command == "ctl" && count >= 4) return ctl(arguments[1], arguments[2], {arguments.begin() + 3, arguments.end()});
  std::fputs(kUsageText, stderr);
  return kUsage;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run({argv + 1, argv + argc});
  } catch (const Failure& failure) {
    std::fprintf(stderr, "vnsim: %s\n", failure.message.c_str());
    return failure.message == kUsageText ? kUsage : kFailure;
  } catch (const std::exception& error) {
    // Whatever else fails (the file system on an odd path, memory) is one line too, not an abort.
    std::fprintf(stderr, "vnsim: %s\n", printable(error.what()).c_str());
    return kFailure;
  }
}
