#include "VnSimulatorControl/Commands/SimulatorDebugServer.h"

#include <csignal>

namespace vn {

Task<void> SimulatorDebugServer::cancel() {
  try {
    co_await process_.terminate(SIGTERM, 1.0);
  } catch (...) {
    if (isCancellation(std::current_exception())) throw;
    // How the debugserver ended tells the caller nothing.
  }
}

}  // namespace vn
