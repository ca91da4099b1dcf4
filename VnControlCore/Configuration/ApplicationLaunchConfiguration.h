// What application to launch and how.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "VnControlCore/IO/DataConsumer.h"

namespace vn {

// What to do when the application is already running.
enum class ApplicationLaunchMode : std::uint64_t {
  failIfRunning = 0,
  foregroundIfRunning = 1,
  relaunchIfRunning = 2,
};

constexpr std::uint64_t rawValue(ApplicationLaunchMode mode) { return static_cast<std::uint64_t>(mode); }
std::optional<ApplicationLaunchMode> applicationLaunchModeFromRawValue(std::uint64_t rawValue);

// Where one of the application's output streams goes: a byte sink, or nowhere.
class ApplicationOutput {
 public:
  struct Consumer {
    std::shared_ptr<DataConsumer> consumer;
  };
  struct NullDevice {};

  static ApplicationOutput consumer(std::shared_ptr<DataConsumer> consumer) {
    return ApplicationOutput(Consumer{std::move(consumer)});
  }
  static ApplicationOutput nullDevice() { return ApplicationOutput(NullDevice{}); }

  const std::variant<Consumer, NullDevice>& value() const { return value_; }

 private:
  explicit ApplicationOutput(std::variant<Consumer, NullDevice> value) : value_(std::move(value)) {}
  std::variant<Consumer, NullDevice> value_;
};

struct ApplicationLaunchConfiguration {
  std::string bundleID;
  std::optional<std::string> bundleName;
  std::vector<std::string> arguments;
  std::map<std::string, std::string> environment;
  bool waitForDebugger = false;
  ApplicationOutput stdOut = ApplicationOutput::nullDevice();
  ApplicationOutput stdErr = ApplicationOutput::nullDevice();
  ApplicationLaunchMode launchMode = ApplicationLaunchMode::failIfRunning;

  // "App Launch <bundle id> (<bundle name or (null)>)"
  std::string description() const { return "App Launch " + bundleID + " (" + bundleName.value_or("(null)") + ")"; }
};

}  // namespace vn
