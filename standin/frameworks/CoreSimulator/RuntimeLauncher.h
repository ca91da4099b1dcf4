// Starting a device's runtime process.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "vnp/fnd/Error.h"

namespace vnsim::coresimulator {

struct RuntimeLaunch {
  std::string executable;
  std::string deviceDirectory;
  // The runtime lock, already held: the runtime inherits it, so it is never free while the device
  // is running.
  int lockFd = -1;
  // Write end of the readiness pipe: the runtime writes one byte once the device is booted.
  int readyFd = -1;
  // The process whose end shuts the device down, if any.
  std::optional<pid_t> tieTo;
  // Receives the runtime's standard output and error.
  std::string logPath;
};

// Starts the runtime detached from this process (a session of its own, reparented at once, so
// nothing here has to wait for it). Gives its pid.
std::optional<pid_t> launchRuntime(const RuntimeLaunch& launch, vnp::fnd::ErrorRef* error);

// The runtime program of the loaded framework: Resources/bin/vnsim-runtime in its bundle.
std::string runtimeExecutablePath();

}  // namespace vnsim::coresimulator
