// What a runtime's profile says about the services a booted device of that runtime offers:
// the profile keys only the simulated platform reads.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vnp/cf/Value.h"

namespace vnsim {

struct RuntimeProfile {
  std::string identifier;
  // Host path of the runtime's RuntimeRoot (empty when the profile was not read from a bundle).
  std::string root;
  // The device feature services it vends ("com.apple.coredevice.feature....").
  std::vector<std::string> services;
  // What its motion service reports, when it reports anything.
  std::optional<vnp::cf::Dict> motionCapabilities;
  // Whether its displays offer the screen interface (and a screen-adapter port).
  bool newStyleScreens = false;

  static RuntimeProfile fromPropertyList(const vnp::cf::Dict& profile);
  // The profile of the installed runtime with the identifier, read from the platform root.
  static std::optional<RuntimeProfile> installed(const std::string& identifier);
};

}  // namespace vnsim
