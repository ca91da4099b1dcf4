#include "frontend/FrontEnd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <variant>

#include "VnControlCore/Async/PollUntilTrue.h"
#include "VnControlCore/Async/TaskHandle.h"
#include "VnControlCore/Errors/Error.h"
#include "VnControlCore/IO/FileWriter.h"
#include "VnControlCore/Logging/ControlCoreGlobalConfiguration.h"
#include "VnSimulatorControl/Commands/SimulatorFramebufferCommands.h"
#include "VnSimulatorControl/Commands/SimulatorHIDCommands.h"
#include "VnSimulatorControl/Configuration/SimulatorControlConfiguration.h"
#include "VnSimulatorControl/Framebuffer/FollowingFramebufferSurface.h"
#include "VnSimulatorControl/Framebuffer/Framebuffer.h"
#include "VnSimulatorControl/Management/SimulatorControlBootstrap.h"
#include "VnSimulatorControl/Management/SimulatorSet.h"
#include "VnSimulatorServices/Commands/SimulatorPreferencesCommands.h"
#include "VnSimulatorVideo/Stream/SimulatorVideoStream.h"
#include "frontend/CommandLoop.h"
#include "frontend/FrontEndError.h"
#include "frontend/FrontEndOptions.h"
#include "frontend/Sender.h"
#include "frontend/SimulatorCommandTarget.h"
#include "vnbase/io/ErrorLine.h"
#include "vnp/cs/SimDeviceSet.h"

namespace vn::frontend {

namespace {

// How long the end of input waits for acknowledged input to reach the device.
constexpr double kDrainSeconds = 2.0;
// How often the simulator's state is read: a deleted device sends no notification at all.
constexpr double kStateInterval = 0.5;

// Whether the simulator's set still lists it: a deleted device is out of the listing before its
// runtime ends.
bool isListed(const Simulator& simulator) {
  auto set = simulator.device()->deviceSet();
  return !set || set->devicesByUDID().contains(simulator.device()->UDID());
}

// What became of the device, once it is no longer booted.
FrontEndError deviceGone(const Simulator& simulator) {
  if (!isListed(simulator)) return FrontEndError(FrontEndError::SimulatorDeleted{simulator.udid()});
  return FrontEndError(FrontEndError::SimulatorNotBooted{simulator.stateString()});
}

// Whether the failure is the tool's own (its input or its stream), or already names the device.
bool namesItsCause(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const FrontEndError& error) {
    return std::holds_alternative<FrontEndError::InputUnreadable>(error.value()) ||
           std::holds_alternative<FrontEndError::StreamUnwritable>(error.value()) ||
           std::holds_alternative<FrontEndError::SimulatorNotBooted>(error.value()) ||
           std::holds_alternative<FrontEndError::SimulatorDeleted>(error.value());
  } catch (...) {
    return false;
  }
}

// A connection or a display lost with its device is told as what became of the device. The
// device's state leaves Booted some time after its connections end (a state interval at most for
// a deleted one), so it is read for twice that before the connection is named.
Task<std::exception_ptr> toldByTheDevice(std::exception_ptr failure, std::shared_ptr<Simulator> simulator) {
  if (!simulator || namesItsCause(failure)) co_return failure;
  bool gone = false;
  try {
    co_await pollUntilTrue(simulator->workQueue(), kStateInterval / 10, PollDeadline{2 * kStateInterval, "the device"},
                           [simulator] { return simulator->state() != TargetState::booted || !isListed(*simulator); });
    gone = true;
  } catch (const PollTimeoutError&) {
    // Still booted: the connection is the cause.
  }
  if (gone) co_return std::make_exception_ptr(deviceGone(*simulator));
  co_return failure;
}

// Ends the process on the fatal path when the work fails; returns when it returns. A failure while
// the simulator is followed is first told by the device (above).
Task<void> endOnFailure(Task<void> work, std::shared_ptr<Simulator> simulator = nullptr) {
  std::exception_ptr failure;
  try {
    co_await std::move(work);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    failure = co_await toldByTheDevice(failure, simulator);
    exitProcess(1, "fatal: " + errorText(failure));
  }
}

// Fails once standard output refused a write for good.
Task<void> watchStream(std::shared_ptr<FileWriter> output) {
  std::exception_ptr failure;
  try {
    co_await output->finishedConsuming().wait();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) throw FrontEndError(FrontEndError::StreamUnwritable{failure});
}

// Fails once the simulator is anything but Booted: shut down, deleted, or its runtime gone.
Task<void> watchSimulator(std::shared_ptr<Simulator> simulator) {
  co_await pollUntilTrue(simulator->workQueue(), kStateInterval, std::nullopt,
                         [simulator] { return simulator->state() != TargetState::booted; });
  throw deviceGone(*simulator);
}

// The display a configuration puts the stream on: the one coming in during a transition, else the
// active one.
std::optional<std::string> shownIn(const SimulatorDisplayConfiguration& configuration) {
  using Phase = SimulatorDisplayConfiguration::Phase;
  using Active = SimulatorDisplayConfiguration::ActiveDisplay;
  if (const auto* transition = std::get_if<Phase::Transitioning>(&configuration.phase.value())) {
    return transition->incoming ? std::optional(transition->incoming->uniqueID) : std::nullopt;
  }
  if (const auto* identified = std::get_if<Active::Identified>(&configuration.active.value())) {
    return identified->display.uniqueID;
  }
  return std::nullopt;
}

// Fails once the display the stream follows has ended for good, or the display it shows is gone
// from the device: the stream would go on with another display under the banner of this one.
Task<void> watchDisplay(std::shared_ptr<FramebufferAttachment> attachment) {
  std::optional<std::string> shown;
  if (auto following = std::dynamic_pointer_cast<FollowingFramebufferSurface>(attachment->framebuffer()->surface())) {
    shown = following->currentDisplayUniqueID();
  }
  while (auto event = co_await attachment->events().next()) {
    if (const auto* ended = std::get_if<FramebufferEvent::Ended>(&event->value())) {
      throw FrontEndError(FrontEndError::DisplayLost{std::make_exception_ptr(ended->error)});
    }
    const auto* changed = std::get_if<FramebufferEvent::ConfigurationChanged>(&event->value());
    // A legacy report lists no displays: nothing can be told missing from it.
    if (!changed || changed->configuration.displays.empty()) continue;
    const auto& displays = changed->configuration.displays;
    if (shown && std::none_of(displays.begin(), displays.end(),
                              [&](const SimulatorDisplay& display) { return display.uniqueID == *shown; })) {
      throw FrontEndError(FrontEndError::DisplayRemoved{*shown});
    }
    if (auto next = shownIn(changed->configuration)) shown = std::move(next);
  }
}

// Whether the path holds a device set, without making one there as opening a set would.
bool holdsDeviceSet(const std::string& path) {
  struct stat status {};
  return ::stat((path + "/device_set.plist").c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// The pixel size of what the stream shows: the framebuffer's surface, else the main screen.
std::optional<std::pair<std::uint64_t, std::uint64_t>> streamedSize(Framebuffer& framebuffer,
                                                                    const Simulator& simulator) {
  if (auto surface = framebuffer.surface()->immediatelyAvailableSurface()) {
    return std::pair<std::uint64_t, std::uint64_t>(surface->width(), surface->height());
  }
  if (auto screen = simulator.screenInfo()) return std::pair(screen->widthPixels, screen->heightPixels);
  return std::nullopt;
}

}  // namespace

void err(std::string_view text) {
  // A reader of standard error that went away costs the replies, never the stream: the line is
  // dropped instead of the process ending by the broken-pipe signal.
  (void)vnbase::writeErrorLine(text);
}

void openClosedStandardDescriptors() {
  for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
    if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is this one: every lower one is open by now.
    if (::open("/dev/null", O_RDWR) != descriptor) exitProcess(1, "fatal: /dev/null could not be opened");
  }
}

void exitProcess(int status, std::string_view message) {
  if (!message.empty()) err(message);
  std::_Exit(status);
}

namespace {

// Streams the booted simulator and serves the commands on standard input until the input ends.
Task<void> serve(FrontEndOptions options, std::shared_ptr<Simulator> simulator, Logger logger) {
  auto framebuffer = co_await simulator->framebuffer().connect(DisplaySelection::active());
  // Judged by the surface the stream encodes: the active display may be another than the main one.
  if (auto shown = streamedSize(*framebuffer, *simulator);
      shown && options.makesEmptyFrame(shown->first, shown->second)) {
    exitProcess(2, "--scale leaves no pixel of the " + std::to_string(shown->first) + "x" +
                       std::to_string(shown->second) + " display");
  }
  auto streamConfiguration = VideoStreamConfiguration::make(
      VideoStreamFormat::minicap(), options.framesPerSecond, VideoStreamRateControl::quality(options.quality),
      options.scaleFactor, std::nullopt, DisplaySelection::active());
  auto stream = SimulatorVideoStream::make(framebuffer, streamConfiguration, VideoStreamEdgeInsets{}, logger);
  // Synchronous: a slow reader holds the stream back instead of losing frames. A reader that went
  // away ends the process through the broken-pipe signal, or where that signal is ignored, through
  // the writer's failure.
  auto output = FileWriter::syncWriter(STDOUT_FILENO, /*closeOnEndOfFile=*/false);
  co_await stream->startStreaming(output);

  // The command loop and the sends it awaits share the main executor.
  const Strand main(vnp::dispatch::Queue::main());
  auto hid = co_await hidCommands(simulator)->connect();
  auto sender = Sender::make(hid, logger, main);
  co_await preferences(simulator).apply(SimulatorSetting::hardwareKeyboard(false));

  // Each watch ends the process on the fatal path when what it watches is gone for good; they are
  // never awaited, since the process ends without tearing anything down.
  const std::vector<TaskHandle<void>> watches = {
      spawn(main, endOnFailure(watchStream(output))),
      spawn(main, endOnFailure(watchSimulator(simulator))),
      spawn(main, endOnFailure(watchDisplay(framebuffer->attach()), simulator)),
  };
  err("ready");

  auto target = std::make_shared<SimulatorCommandTarget>(simulator, sender);
  auto lines = std::make_shared<StdinLines>(STDIN_FILENO, StdinLines::IllFormedText::skip,
                                            [logger](const std::string& sentence) { logger->log(sentence); });
  co_await runCommandLoop(lines, target, [](const std::string& reply) { err(reply); });
  // Touches are acknowledged before they are drained: deliver them before the process ends.
  co_await sender->drain(kDrainSeconds);
  exitProcess(0);
}

}  // namespace

Task<void> run(std::vector<std::string> arguments) {
  auto options = FrontEndOptions::read(arguments);
  if (!options) exitProcess(2, "need --set and --udid");
  if (!holdsDeviceSet(options->setPath)) exitProcess(3, "no device set at " + options->setPath);

  Logger logger = ControlCoreGlobalConfiguration::systemLogger(/*writingToStderr=*/false, /*debugLogging=*/false);
  SimulatorControlConfiguration configuration(options->setPath, logger, SimulatorHIDEventLogging::redacted,
                                              SimulatorAccessibilityTiming::defaultTiming());
  // The touch transport's queue runs on the main queue with the command loop and the sender (below),
  // so a touch is written and acknowledged without waking another thread.
  configuration.setHIDQueueTarget(vnp::dispatch::Queue::main());
  SimulatorControlBootstrap bootstrap(configuration);

  auto simulator = bootstrap.set()->simulator(options->udid);
  if (!simulator) exitProcess(3, "no simulator " + options->udid + " in " + options->setPath);
  if (simulator->state() != TargetState::booted) exitProcess(4, "simulator not booted");
  co_await endOnFailure(serve(*options, simulator, logger), simulator);
}

Task<void> runToExit(std::vector<std::string> arguments) {
  co_await endOnFailure(run(std::move(arguments)));
  exitProcess(1, "fatal: the command loop ended");
}

}  // namespace vn::frontend
