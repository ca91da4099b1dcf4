#include "frontend/FrontEnd.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "VnControlCore/Errors/Error.h"
#include "VnControlCore/IO/FileWriter.h"
#include "VnControlCore/Logging/ControlCoreGlobalConfiguration.h"
#include "VnSimulatorControl/Commands/SimulatorFramebufferCommands.h"
#include "VnSimulatorControl/Commands/SimulatorHIDCommands.h"
#include "VnSimulatorControl/Configuration/SimulatorControlConfiguration.h"
#include "VnSimulatorControl/Management/SimulatorControlBootstrap.h"
#include "VnSimulatorControl/Management/SimulatorSet.h"
#include "VnSimulatorServices/Commands/SimulatorPreferencesCommands.h"
#include "VnSimulatorVideo/Stream/SimulatorVideoStream.h"
#include "frontend/CommandLoop.h"
#include "frontend/FrontEndOptions.h"
#include "frontend/Sender.h"
#include "frontend/SimulatorCommandTarget.h"

namespace vn::frontend {

namespace {

// How long the end of input waits for acknowledged input to reach the device.
constexpr double kDrainSeconds = 2.0;

}  // namespace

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

  auto framebuffer = co_await simulator->framebuffer().connect(DisplaySelection::active());
  auto streamConfiguration = VideoStreamConfiguration::make(
      VideoStreamFormat::minicap(), options->framesPerSecond, VideoStreamRateControl::quality(options->quality),
      options->scaleFactor, std::nullopt, DisplaySelection::active());
  auto stream = SimulatorVideoStream::make(framebuffer, streamConfiguration, VideoStreamEdgeInsets{}, logger);
  // Synchronous: a slow reader holds the stream back instead of losing frames, and a reader that
  // went away ends the process through the broken-pipe signal.
  auto output = FileWriter::syncWriter(STDOUT_FILENO, /*closeOnEndOfFile=*/false);
  co_await stream->startStreaming(output);

  auto hid = co_await hidCommands(simulator)->connect();
  auto sender = Sender::make(hid, logger);
  co_await preferences(simulator).apply(SimulatorSetting::hardwareKeyboard(false));
  err("ready");

  auto target = std::make_shared<SimulatorCommandTarget>(simulator, sender);
  co_await runCommandLoop(std::make_shared<LineReader>(STDIN_FILENO), target,
                          [](const std::string& reply) { err(reply); });
  // Touches are acknowledged before they are drained: deliver them before the process ends.
  co_await sender->drain(kDrainSeconds);
  exitProcess(0);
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
