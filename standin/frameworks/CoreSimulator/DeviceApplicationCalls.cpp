// The device calls about applications: each is one request on the control connection to the
// runtime, whose reply is checked before anything is made of it.
#include <thread>

#include "standin/common/ControlProtocol.h"
#include "standin/common/DeviceRecord.h"
#include "standin/common/StandinError.h"
#include "standin/frameworks/CoreSimulator/Device.h"

namespace vnsim::coresimulator {

namespace {

// Turns calls about applications into requests on the device's control connection, and the replies
// into platform values. Install, uninstall, terminate and launch build a request naming one
// application; the listing sends a bare command. All of them go through settingsCall, which gives
// a reply or null with the error filled. The property lookup and the installed check send nothing
// of their own: both are answered from a fresh listing. The launch checks its options on the
// caller's thread and waits for the reply on another; the other application calls return only when
// settingsCall has.
vnp::fnd::ErrorRef malformedReply(const std::string& call) {
  return makeError("The device runtime answered " + call + " with a malformed reply");
}

// The result is false in every case, so a bool method can return the call itself, while a method
// giving an optional puts it before a comma and std::nullopt. A caller that passed no error
// pointer just loses the reason.
bool fail(vnp::fnd::ErrorRef* error, vnp::fnd::ErrorRef reason) {
  if (error) *error = std::move(reason);
  return false;
}

std::shared_ptr<vnp::xpc::Dictionary> applicationRequest(const char* command, const std::string& bundleID) {
  auto request = control::makeRequest(command);
  request->set(control::kIdentifierKey, vnp::xpc::String::create(bundleID));
  return request;
}

// One listing entry as the platform's info dictionary; nothing when the entry is malformed.
std::optional<vnp::cf::Dict> infoOf(const vnp::xpc::Object& object) {
  const auto* entry = dynamic_cast<const vnp::xpc::Dictionary*>(&object);
  if (!entry) return std::nullopt;
  const auto identifier = entry->getString(control::kIdentifierKey);
  const auto name = entry->getString(control::kNameKey);
  const auto path = entry->getString(control::kPathKey);
  const auto type = entry->getString(control::kTypeKey);
  // These four texts are required, and installedAppsWithError relies on it when it reads
  // CFBundleIdentifier back without a check.
  if (!identifier || !name || !path || !type) return std::nullopt;
  vnp::cf::Dict info{
      {"CFBundleIdentifier", *identifier}, {"CFBundleName", *name}, {"Path", *path}, {"ApplicationType", *type}};
  // The data container is optional: without one the key is left out of the result, but a value of
  // another type makes the whole entry malformed.
  if (auto value = entry->value(control::kDataContainerKey)) {
    auto container = vnp::xpc::as<vnp::xpc::String>(value);
    if (!container) return std::nullopt;
    info["DataContainer"] = vnp::cf::URL{container->bytes()};
  }
  if (auto value = entry->value(control::kGroupContainersKey)) {
    auto groups = vnp::xpc::as<vnp::xpc::Dictionary>(value);
    if (!groups) return std::nullopt;
    vnp::cf::Dict containers;
    // One group whose location is not a text rejects the entry, so a caller never sees a partial
    // set of groups.
    for (const auto& [group, location] : groups->entries()) {
      auto text = vnp::xpc::as<vnp::xpc::String>(location);
      if (!text) return std::nullopt;
      containers[group] = vnp::cf::URL{text->bytes()};
    }
    info["GroupContainers"] = std::move(containers);
  }
  return info;
}

}  // namespace

bool Device::isAvailableWithError(vnp::fnd::ErrorRef* error) {
  // Asked first, so that a record that cannot be read is reported with its own reason and not as a
  // missing type or runtime.
  if (auto unusable = unusableError()) return fail(error, unusable);
  if (!available()) return fail(error, makeError("The device's type or runtime is not installed"));
  return true;
}

std::string Device::stateString() { return stateName(state()); }

bool Device::installApplication(const std::string& bundlePath, const vnp::cf::Dict& options,
                                vnp::fnd::ErrorRef* error) {
  auto identifier = options.find("CFBundleIdentifier");
  // A missing key and a value that is not a text both end as null here, so one check refuses
  // either before a request is built.
  const auto* text = identifier == options.end() ? nullptr : identifier->second.get<std::string>();
  if (!text) return fail(error, makeError("The install options need a text CFBundleIdentifier"));
  auto request = applicationRequest(control::kInstallApplicationCommand, *text);
  request->set(control::kPathKey, vnp::xpc::String::create(bundlePath));
  // Only the presence of a reply counts; its contents are not looked at, since a refusal by the
  // runtime already comes back as null.
  return settingsCall("install an application", request, error) != nullptr;
}

bool Device::uninstallApplication(const std::string& bundleID, const vnp::cf::Dict&, vnp::fnd::ErrorRef* error) {
  return settingsCall("uninstall an application", applicationRequest(control::kUninstallApplicationCommand, bundleID),
                      error) != nullptr;
}

std::optional<vnp::cf::Dict> Device::installedAppsWithError(vnp::fnd::ErrorRef* error) {
  auto reply = settingsCall("list applications", control::makeRequest(control::kApplicationsCommand), error);
  if (!reply) return std::nullopt;
  auto list = vnp::xpc::as<vnp::xpc::Array>(reply->value(control::kApplicationsKey));
  if (!list) return fail(error, malformedReply("the application listing")), std::nullopt;
  vnp::cf::Dict applications;
  for (const auto& element : list->elements()) {
    // A null element counts as malformed too. One bad entry fails the whole listing, so a result
    // that is returned is complete.
    auto info = element ? infoOf(*element) : std::nullopt;
    if (!info) return fail(error, malformedReply("the application listing")), std::nullopt;
    // Copied out before the next line moves the dictionary away. If two entries share an
    // identifier, the later one replaces the earlier.
    const std::string identifier = *info->at("CFBundleIdentifier").get<std::string>();
    applications[identifier] = std::move(*info);
  }
  return applications;
}

// Fetches the full listing for each call and picks one entry from it, so the cost grows with the
// number of installed applications.
std::optional<vnp::cf::Dict> Device::propertiesOfApplication(const std::string& bundleID, vnp::fnd::ErrorRef* error) {
  auto applications = installedAppsWithError(error);
  if (!applications) return std::nullopt;
  auto it = applications->find(bundleID);
  if (it == applications->end()) {
    return fail(error, makeError("No application " + control::excerpt(bundleID) + " is installed")), std::nullopt;
  }
  return *it->second.get<vnp::cf::Dict>();
}

// False covers both an application that is not installed and a listing that failed; each fills the
// error, so only its text tells them apart.
bool Device::applicationIsInstalled(const std::string& bundleID, vnp::fnd::ErrorRef* error) {
  return propertiesOfApplication(bundleID, error).has_value();
}

bool Device::terminateApplicationWithID(const std::string& bundleID, vnp::fnd::ErrorRef* error) {
  return settingsCall("terminate an application", applicationRequest(control::kTerminateApplicationCommand, bundleID),
                      error) != nullptr;
}

void Device::launchApplicationAsyncWithID(const std::string& bundleID, const vnp::cf::Dict& options,
                                          vnp::dispatch::Queue completionQueue, vnp::cs::LaunchCompletion completion) {
  auto request = applicationRequest(control::kLaunchApplicationCommand, bundleID);
  vnp::fnd::ErrorRef malformed;
  auto option = [&](const char* key) -> const vnp::cf::Value* {
    auto it = options.find(key);
    return it == options.end() ? nullptr : &it->second;
  };
  // Keeps the first reason only. With both "arguments" and "stdout" of a wrong type, the error
  // names "arguments", which is checked first. Checking goes on after a refusal, but the request
  // is then never sent.
  auto refuse = [&](const std::string& why) {
    if (!malformed) malformed = makeError("The launch options are malformed: " + why);
  };
  auto arguments = vnp::xpc::Array::create();
  if (const auto* value = option("arguments")) {
    const auto* list = value->get<vnp::cf::Array>();
    if (!list) refuse("\"arguments\" is not an array");
    // The null test in the condition skips the loop when "arguments" was refused as not being an
    // array.
    for (std::size_t i = 0; list && i < list->size(); ++i) {
      const auto* text = (*list)[i].get<std::string>();
      if (!text) refuse("an argument is not a text");
      if (text) arguments->append(vnp::xpc::String::create(*text));
    }
  }
  // Set even when the caller gave no arguments, so the request carries an empty array then; the
  // environment below is treated the same way.
  request->set(control::kArgumentsKey, arguments);
  auto environment = vnp::xpc::Dictionary::create();
  if (const auto* value = option("environment")) {
    const auto* values = value->get<vnp::cf::Dict>();
    if (!values) refuse("\"environment\" is not a dictionary");
    for (const auto& [name, entry] : values ? *values : vnp::cf::Dict{}) {
      const auto* text = entry.get<std::string>();
      if (!text) refuse("the environment value of " + name + " is not a text");
      if (text) environment->set(name, vnp::xpc::String::create(*text));
    }
  }
  request->set(control::kEnvironmentKey, environment);
  if (const auto* value = option("wait_for_debugger")) {
    const auto* number = value->get<std::int64_t>();
    const auto* flag = value->get<bool>();
    // An integer decides first, any value but 0 meaning true; otherwise a bool is taken as it is.
    // So 2 gives true, and a text, being neither, gives false without a refusal.
    request->set(control::kWaitForDebuggerKey, vnp::xpc::Bool::create(number ? *number != 0 : flag && *flag));
  }
  // Both output options get the same check. An absent one leaves its key out of the request.
  for (auto [key, wireKey] :
       {std::pair{"stdout", control::kStandardOutputKey}, std::pair{"stderr", control::kStandardErrorKey}}) {
    const auto* value = option(key);
    if (!value) continue;
    const auto* text = value->get<std::string>();
    if (!text) refuse(std::string("\"") + key + "\" is not a text");
    if (text) request->set(wireKey, vnp::xpc::String::create(*text));
  }
  // The thread is detached, so it holds its own reference to keep the device alive until the reply
  // is handled. This needs the device to be owned by a shared_ptr.
  auto self = std::static_pointer_cast<Device>(shared_from_this());
  std::thread([self, request, malformed, completionQueue, completion = std::move(completion)]() mutable {
    // Malformed options are reported from here as well, so the completion arrives on the
    // completion queue for them just as for a failed launch.
    vnp::fnd::ErrorRef error = malformed;
    pid_t pid = 0;
    if (!error) {
      if (auto reply = self->settingsCall("launch an application", request, &error)) {
        auto number = reply->getInt64(control::kPidKey);
        // A reply without a positive pid is an error, so the completion gets either a pid above 0
        // and no error, or pid 0 and an error.
        if (number && *number > 0) {
          pid = static_cast<pid_t>(*number);
        } else {
          error = malformedReply("the launch");
        }
      }
    }
    // Checked only after the request, so a launch without a completion still takes place.
    if (!completion) return;
    completionQueue.async([completion = std::move(completion), error, pid] { completion(error, pid); });
  }).detach();
}

}  // namespace vnsim::coresimulator
