/*
 * Answers for a simulator's applications from two sources: the device for installed records,
 * termination and removal, and launchctl for what is running. Device calls block, so the
 * task-returning methods hand them to deviceCallQueue in closures that hold what they need by
 * value, while the launchctl lookups are coroutines that await their answer. The device's
 * information dictionaries become records through installedApplication, whose errors carry the
 * offending field and a printed form of the whole dictionary.
 */
#include "VnSimulatorControl/Commands/SimulatorApplicationCommands.h"

#include <array>

#include "VnControlCore/Applications/BundleDescriptor.h"
#include "VnControlCore/Async/Perform.h"
#include "VnControlCore/Text/DoubleDescription.h"
#include "VnControlCore/Text/FileURL.h"
#include "VnSimulatorControl/Commands/SimulatorApplicationLookupError.h"
#include "VnSimulatorControl/Commands/SimulatorApplicationUninstallError.h"
#include "VnSimulatorControl/Commands/SimulatorLaunchCtlCommands.h"
#include "VnSimulatorControl/Frameworks/SimulatorQueues.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "VnSimulatorControl/Simulator/SimulatorError.h"
#include "vnp/cs/SimError.h"
#include "vnp/fnd/RegularExpression.h"

namespace vn {

namespace {

// Used both as plain text and as a regular expression; it has no special characters, so it matches
// itself in either role.
constexpr const char* kServicePrefix = "UIKitApplication:";

// The platform's error, or one naming the call when the platform gave none.
[[noreturn]] void throwPlatformError(const vnp::fnd::ErrorRef& error, const char* selector) {
  // Callers rely on this function never returning: they use their result straight after the check
  // that leads here.
  if (error) throw *error;
  throw vnp::fnd::Error(vnp::cs::kSimErrorDomain, 0,
                        {{vnp::fnd::kLocalizedDescriptionKey, std::string(selector) + " failed"}});
}

void terminate(vnp::cs::SimDevice& device, const std::string& bundleID) {
  vnp::fnd::ErrorRef error;
  if (!device.terminateApplicationWithID(bundleID, &error))
    throwPlatformError(error, "terminateApplicationWithID:error:");
}

std::vector<InstalledApplication> installedNow(vnp::cs::SimDevice& device) {
  vnp::fnd::ErrorRef error;
  const std::optional<vnp::cf::Dict> apps = device.installedAppsWithError(&error);
  if (!apps) throwPlatformError(error, "installedAppsWithError:");
  std::vector<InstalledApplication> records;
  for (const auto& [identifier, value] : *apps) {
    const auto* info = value.get<vnp::cf::Dict>();
    // An entry that is not a dictionary is skipped in the same silent way as one that fails below.
    if (!info) continue;
    try {
      records.push_back(SimulatorApplicationCommands::installedApplication(*info));
    } catch (const std::exception&) {
      // An entry the record cannot be built from is left out, as the listing promises.
    }
  }
  return records;
}

void uninstallNow(const SimulatorApplicationCommands& commands, vnp::cs::SimDevice& device,
                  const std::string& bundleID) {
  // Fetching the record first means that an unknown or system application fails here, before
  // anything is terminated.
  const InstalledApplication application = commands.fetchInstalledApplication(bundleID);
  if (application.installType() == ApplicationInstallType::system) {
    throw SimulatorApplicationUninstallError(
        SimulatorApplicationUninstallError::UninstallingSystemApplication{application.description()});
  }
  try {
    terminate(device, bundleID);
  } catch (const std::exception&) {
    // A stopped application cannot be terminated; the uninstall goes ahead all the same.
  }
  vnp::fnd::ErrorRef error;
  if (!device.uninstallApplication(bundleID, {}, &error)) {
    std::exception_ptr underlying;
    // Throwing and catching at once turns the platform's error, or the fallback naming the call,
    // into an exception pointer that the uninstall error can carry as its cause.
    try {
      throwPlatformError(error, "uninstallApplication:withOptions:error:");
    } catch (...) {
      underlying = std::current_exception();
    }
    throw SimulatorApplicationUninstallError(SimulatorApplicationUninstallError::UninstallFailed{bundleID, underlying});
  }
}

// The arguments are taken by value because the coroutine keeps its own copies while suspended; a
// reference could dangle after the caller returns.
Task<std::map<std::string, std::int32_t>> runningOn(std::shared_ptr<Simulator> simulator) {
  auto pattern = vnp::fnd::RegularExpression::create(kServicePrefix);
  if (!pattern)
    throw SimulatorApplicationLookupError(SimulatorApplicationLookupError::ServicePatternConstructionFailed{});
  const std::map<std::string, std::int32_t> services =
      co_await simulator->launchCtl()->serviceNamesAndProcessIdentifiers(pattern);
  std::map<std::string, std::int32_t> running;
  for (const auto& [service, pid] : services) {
    // The expression was matched against a list line, so the name itself is checked again here.
    // When two services give the same bundle identifier, the one later in name order replaces the
    // earlier.
    if (auto identifier = SimulatorApplicationCommands::bundleIdentifierOfService(service)) running[*identifier] = pid;
  }
  co_return running;
}

Task<std::int32_t> processIDOn(std::shared_ptr<Simulator> simulator, std::string bundleID) {
  auto pattern = vnp::fnd::RegularExpression::create(SimulatorApplicationCommands::processPattern(bundleID));
  if (!pattern)
    throw SimulatorApplicationLookupError(SimulatorApplicationLookupError::SearchPatternConstructionFailed{bundleID});
  const ServiceAndProcess found = co_await simulator->launchCtl()->firstServiceNameAndProcessIdentifier(pattern);
  co_return found.processIdentifier;
}

// Calls printedForm for each value, which calls back here for nested dictionaries, so any depth is
// printed: {a => 1, b => [true, nil]}. Texts are not quoted.
std::string dictionaryForm(const vnp::cf::Dict& dictionary) {
  std::string text = "{";
  bool first = true;
  for (const auto& [key, value] : dictionary) {
    if (!first) text += ", ";
    first = false;
    text += key + " => " + SimulatorApplicationCommands::printedForm(value);
  }
  return text + "}";
}

}  // namespace

std::string SimulatorApplicationCommands::printedForm(const vnp::cf::Value& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return std::to_string(v);
        } else if constexpr (std::is_same_v<T, double>) {
          return doubleDescription(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<T, vnp::cf::Data>) {
          // Only the length is shown, which keeps large binary values out of messages.
          return "<" + std::to_string(v.size()) + " bytes>";
        } else if constexpr (std::is_same_v<T, vnp::cf::Date>) {
          return doubleDescription(v.secondsSince1970);
        } else if constexpr (std::is_same_v<T, vnp::cf::Array>) {
          std::string text = "[";
          for (std::size_t i = 0; i < v.size(); ++i) text += (i ? ", " : "") + printedForm(v[i]);
          return text + "]";
        } else if constexpr (std::is_same_v<T, vnp::cf::Dict>) {
          return dictionaryForm(v);
        } else if constexpr (std::is_same_v<T, vnp::cf::URL>) {
          return fileURLText(v.path);
        } else {
          return "nil";
        }
      },
      value.storage());
}

InstalledApplication SimulatorApplicationCommands::installedApplication(const vnp::cf::Dict& fromInfo) {
  static const std::array<std::pair<const char*, const char*>, 4> kFields{{{"CFBundleName", "Bundle Name"},
                                                                           {"CFBundleIdentifier", "Bundle Identifier"},
                                                                           {"Path", "App Path"},
                                                                           {"ApplicationType", "Install Type"}}};
  // Fields are checked in table order, so the first bad one is the one reported. A missing field
  // is reported with the value "nil", a field of another type with its printed form.
  for (const auto& [key, label] : kFields) {
    const auto entry = fromInfo.find(key);
    if (entry != fromInfo.end() && entry->second.is<std::string>()) continue;
    throw SimulatorApplicationLookupError(SimulatorApplicationLookupError::InstallInfoFieldNotAString{
        label, entry == fromInfo.end() ? "nil" : printedForm(entry->second), key, dictionaryForm(fromInfo)});
  }
  std::optional<std::string> dataContainer;
  // The data container may be missing, which leaves it empty in the record, but a value that is
  // present and not a URL is an error.
  if (const auto entry = fromInfo.find("DataContainer"); entry != fromInfo.end()) {
    const auto* url = entry->second.get<vnp::cf::URL>();
    if (!url) {
      throw SimulatorApplicationLookupError(SimulatorApplicationLookupError::DataContainerNotAURL{
          printedForm(entry->second), "DataContainer", dictionaryForm(fromInfo)});
    }
    dataContainer = url->path;
  }
  // The pointers are dereferenced without a test because the loop above has shown both fields to
  // be present and texts.
  BundleDescriptor bundle(*fromInfo.at("Path").get<std::string>(), false);
  return InstalledApplication(std::move(bundle), *fromInfo.at("ApplicationType").get<std::string>(), std::nullopt,
                              std::move(dataContainer));
}

std::optional<std::string> SimulatorApplicationCommands::bundleIdentifierOfService(const std::string& serviceName) {
  const std::size_t prefix = serviceName.find(kServicePrefix);
  if (prefix == std::string::npos) return std::nullopt;
  // The prefix has 17 characters, so "UIKitApplication:com.example.app[1a2b]" starts at 17, its
  // bracket is at 32, and the 15 characters between are the identifier. Without a bracket the rest
  // of the name is taken.
  const std::size_t start = prefix + std::string_view(kServicePrefix).size();
  const std::size_t end = serviceName.find('[', start);
  return serviceName.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string SimulatorApplicationCommands::processPattern(const std::string& bundleID) {
  // The identifier is escaped so that its dots match only dots. The ending demands a bracket or
  // the end of the text, so "com.example.app" does not also find "com.example.application".
  return std::string(kServicePrefix) + vnp::fnd::RegularExpression::escapedPatternForString(bundleID) + "(\\[|$)";
}

InstalledApplication SimulatorApplicationCommands::fetchInstalledApplication(const std::string& bundleID) const {
  vnp::cs::SimDevice& device = *simulator_->device();
  vnp::fnd::ErrorRef error;
  // Asking whether it is installed first gives a missing application the error of this call rather
  // than that of the properties call.
  if (!device.applicationIsInstalled(bundleID, &error)) throwPlatformError(error, "applicationIsInstalled:type:error:");
  const std::optional<vnp::cf::Dict> properties = device.propertiesOfApplication(bundleID, &error);
  if (!properties) throwPlatformError(error, "propertiesOfApplication:error:");
  return installedApplication(*properties);
}

Task<void> SimulatorApplicationCommands::uninstall(std::string bundleID) {
  // The closure builds its own commands object from the shared simulator, so the task does not
  // depend on this object staying alive.
  return perform(deviceCallQueue(), [simulator = simulator_, bundleID = std::move(bundleID)] {
    uninstallNow(SimulatorApplicationCommands(simulator), *simulator->device(), bundleID);
  });
}

Task<void> SimulatorApplicationCommands::kill(std::string bundleID) {
  // Only the device and the identifier are captured, since termination needs no record.
  return perform(deviceCallQueue(),
                 [device = simulator_->device(), bundleID = std::move(bundleID)] { terminate(*device, bundleID); });
}

Task<std::vector<InstalledApplication>> SimulatorApplicationCommands::installed() {
  return perform(deviceCallQueue(), [device = simulator_->device()] { return installedNow(*device); });
}

Task<InstalledApplication> SimulatorApplicationCommands::installed(std::string bundleID) {
  return perform(deviceCallQueue(), [simulator = simulator_, bundleID = std::move(bundleID)] {
    return SimulatorApplicationCommands(simulator).fetchInstalledApplication(bundleID);
  });
}

Task<std::map<std::string, std::int32_t>> SimulatorApplicationCommands::running() { return runningOn(simulator_); }

Task<std::int32_t> SimulatorApplicationCommands::processID(std::string forBundleID) {
  return processIDOn(simulator_, std::move(forBundleID));
}

std::shared_ptr<ApplicationCommands> Simulator::application() {
  // The simulator must already be owned by a shared pointer, or shared_from_this throws. Each call
  // makes a new object, which holds no state but that pointer and keeps the simulator alive.
  return std::make_shared<SimulatorApplicationCommands>(shared_from_this());
}

}  // namespace vn
