// vnsim-runtime: boots one device of a device set and keeps it booted until it is shut down.
#include <signal.h>

#include <asio/io_context.hpp>
#include <cstdio>

#include "standin/runtime/RuntimeOptions.h"
#include "standin/runtime/boot/DeviceRuntime.h"

int main(int argc, char** argv) {
  std::string error;
  auto options = vnsim::runtime::RuntimeOptions::parse(argc, argv, &error);
  if (!options) {
    std::fprintf(stderr,
                 "vnsim-runtime: %s\nusage: vnsim-runtime --device <dir> --lock-fd <n> [--ready-fd <n>] "
                 "[--tie-to <pid>]\n",
                 error.c_str());
    return 64;
  }
  // Peers that go away must not end the device.
  ::signal(SIGPIPE, SIG_IGN);
  asio::io_context io(1);
  vnsim::runtime::DeviceRuntime runtime(io, *options);
  return runtime.run();
}
