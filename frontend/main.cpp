// The streaming tool: attaches to one booted simulator, streams its display on standard output and
// applies the commands it reads on standard input.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <string>
#include <vector>

#include "VnControlCore/Xcode/XcodeConfiguration.h"
#include "frontend/FrontEnd.h"
#include "vnp/dispatch/Queue.h"

int main(int argc, char** argv) {
  vn::frontend::openClosedStandardDescriptors();
  std::vector<std::string> arguments(argv, argv + argc);
  // Before any coroutine runs: the lookup may wait seconds on a tool.
  (void)vn::XcodeConfiguration::developerDirectory();
  asio::co_spawn(vnp::dispatch::Queue::main().executor(), vn::frontend::runToExit(std::move(arguments)),
                 asio::detached);
  vnp::dispatch::dispatchMain();
}
