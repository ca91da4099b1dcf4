// Asks a booted stand-in device what it holds, through its test control (`vnsim ctl`): its dump
// as JSON, and commands that turn its knobs.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vn::testing {

class RuntimeProbe {
 public:
  RuntimeProbe(std::string setPath, std::string udid) : setPath_(std::move(setPath)), udid_(std::move(udid)) {}

  // The device's dump; fails the test (and gives null) when it cannot be had.
  nlohmann::json dump() const;
  // Runs a test-control command; fails the test when the device refuses it. Gives its output.
  std::string control(const std::vector<std::string>& words) const;

  // The dump's entry for the device's surface of that display (the main one by default).
  nlohmann::json surface(const std::string& identity = {}) const;

 private:
  std::string setPath_;
  std::string udid_;
};

}  // namespace vn::testing
