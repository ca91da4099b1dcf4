#include "frontend/FrontEnd.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "VnControlCore/Utility/ControlCoreGlobalConfiguration.h"
#include "VnControlCore/Utility/Error.h"
#include "VnSimulatorControl/Configuration/SimulatorControlConfiguration.h"
#include "VnSimulatorControl/Management/SimulatorControlBootstrap.h"
#include "VnSimulatorControl/Management/SimulatorSet.h"
#include "frontend/FrontEndOptions.h"

namespace vn::frontend {

void err(std::string_view text) {
  std::string line(text);
  line += '\n';
  std::size_t written = 0;
  while (written < line.size()) {
    ssize_t count = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    written += static_cast<std::size_t>(count);
  }
}

void exitProcess(int status, std::string_view message) {
  if (!message.empty()) err(message);
  std::_Exit(status);
}

Task<void> run(std::vector<std::string> arguments) {
  auto options = FrontEndOptions::read(arguments);
  if (!options) exitProcess(2, "need --set and --udid");

  Logger logger = ControlCoreGlobalConfiguration::systemLogger(/*writingToStderr=*/false, /*debugLogging=*/false);
  SimulatorControlConfiguration configuration(options->setPath, logger, SimulatorHIDEventLogging::redacted,
                                              SimulatorAccessibilityTiming::defaultTiming());
  SimulatorControlBootstrap bootstrap(configuration);

  auto simulator = bootstrap.set()->simulator(options->udid);
  if (!simulator) exitProcess(3, "no simulator " + options->udid + " in " + options->setPath);
  if (simulator->state() != TargetState::booted) exitProcess(4, "simulator not booted");

  throw Error("the streaming front end is not built yet");
  co_return;
}

Task<void> runToExit(std::vector<std::string> arguments) {
  std::exception_ptr failure;
  try {
    co_await run(std::move(arguments));
  } catch (...) {
    failure = std::current_exception();
  }
  exitProcess(1, "fatal: " + (failure ? errorText(failure) : std::string("the command loop ended")));
}

}  // namespace vn::frontend
