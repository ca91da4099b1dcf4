// The runtime's command line:
//   vnsim-runtime --device <dir> --lock-fd <n> [--ready-fd <n>] [--tie-to <pid>]
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace vnsim::runtime {

struct RuntimeOptions {
  // The device's folder in its set.
  std::string device;
  // The device's runtime lock, locked by whoever started the runtime and inherited.
  int lockFd = -1;
  // Where to write one byte once the device is booted.
  std::optional<int> readyFd;
  // The process whose end shuts the device down.
  std::optional<pid_t> tieTo;

  // The options of a command line; no value and a message when it is not one.
  static std::optional<RuntimeOptions> parse(int argc, const char* const* argv, std::string* error);
};

}  // namespace vnsim::runtime
