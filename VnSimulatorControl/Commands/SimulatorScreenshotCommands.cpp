/*
 * Captures a simulator's screen and renders it in the requested encoding. takeOf loads a fresh
 * environment for each capture and routes by selection: the main screen, the active display with
 * the main screen as fallback, or a chosen display with no fallback. Display captures attach to
 * that display's own surface and check afterwards that it is still the one meant. Main-screen
 * captures go through image_, a connection shared by the captures of one command object. The
 * simulator is held weakly between captures, and a capture that finds it gone fails with
 * WeakTargetError.
 */
#include "VnSimulatorControl/Commands/SimulatorScreenshotCommands.h"

#include <chrono>

#include "VnControlCore/Screenshots/ScreenshotRenderer.h"
#include "VnSimulatorControl/Commands/SimulatorFramebufferCommands.h"
#include "VnSimulatorControl/Commands/SimulatorScreenshotError.h"
#include "VnSimulatorControl/Display/SimulatorDisplayCommands.h"
#include "VnSimulatorControl/Display/SimulatorDisplayError.h"
#include "VnSimulatorControl/Display/SimulatorDisplayResolution.h"
#include "VnSimulatorControl/Framebuffer/SimulatorImage.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "VnSimulatorControl/Vocabulary/WeakTargetError.h"

namespace vn {
namespace {

// How long a chosen display may take to become available before the capture fails.
constexpr std::chrono::seconds kSelectedDisplayWithin{5};

// The display an active-display capture may take: the selected one, or the sole identified one
// while it is active.
std::optional<SimulatorDisplay> capturableDisplay(const SimulatorDisplayResolution& resolution) {
  const auto* target = std::get_if<SimulatorDisplayResolution::Target>(&resolution.value());
  if (!target) return std::nullopt;
  // A selected display is taken without asking whether it is active; a sole one must be both
  // identified and active. With an unidentified sole display the result is empty, and
  // takeActiveDisplay turns to the main screen.
  if (const auto* selected = std::get_if<RoutedDisplay<NoRoute>::Selected>(&target->target.value())) {
    return selected->display;
  }
  const auto& sole = std::get<RoutedDisplay<NoRoute>::Sole>(target->target.value()).display;
  const auto* identified = std::get_if<SimulatorInteractionDisplay::Identified>(&sole.value());
  if (identified && identified->display.isActive()) return identified->display;
  return std::nullopt;
}

Task<bool> stillSelected(std::shared_ptr<DisplayCommands> displays, DisplaySelection selection,
                         SimulatorDisplay display) {
  // A zero wait asks about this moment. Waiting longer could hide that the display had gone away
  // and come back during the capture.
  SimulatorDisplay current = co_await displays->activeDisplay(std::move(selection), std::chrono::nanoseconds(0));
  co_return current == display;
}

Task<bool> stillActive(std::shared_ptr<DisplayCommands> displays, SimulatorDisplay display) {
  SimulatorDisplayResolution resolution = co_await displays->currentDisplay();
  std::optional<SimulatorDisplay> current = capturableDisplay(resolution);
  co_return current&&* current == display;
}

// The logger may be empty, and a fallback must not fail for want of one.
void logFallback(const Logger& logger, const std::string& line) {
  if (logger) logger->log(line);
}

}  // namespace

std::shared_ptr<SimulatorScreenshotCommands> SimulatorScreenshotCommands::make(
    const std::shared_ptr<Simulator>& simulator) {
  // Simulator::screenshot keeps these commands in the simulator's cache, so a strong reference
  // here would form a cycle and neither would be freed.
  std::weak_ptr<Simulator> weak = simulator;
  return make([weak]() -> std::optional<Environment> {
    std::shared_ptr<Simulator> strong = weak.lock();
    if (!strong) return std::nullopt;
    Environment environment;
    environment.logger = strong->logger();
    environment.screenInfo = strong->screenInfo();
    environment.displays = strong->displays();
    environment.screens = std::make_shared<SimulatorFramebufferScreens>(strong);
    // The environment holds the simulator strongly through this callback, which keeps it alive
    // until the capture drops its environment.
    environment.connectMainScreen = [strong] { return strong->framebuffer().connect(DisplaySelection::main()); };
    return environment;
  });
}

std::shared_ptr<SimulatorScreenshotCommands> SimulatorScreenshotCommands::make(LoadEnvironment loadEnvironment) {
  return std::shared_ptr<SimulatorScreenshotCommands>(new SimulatorScreenshotCommands(std::move(loadEnvironment)));
}

// The image loader copies the member, as the parameter has already been moved from;
// loadEnvironment_ must therefore be declared before image_. It captures the loader and not this
// object, so the connection does not keep its owner alive.
SimulatorScreenshotCommands::SimulatorScreenshotCommands(LoadEnvironment loadEnvironment)
    : loadEnvironment_(std::move(loadEnvironment)),
      image_(SimulatorSharedConnection<std::shared_ptr<SimulatorImage>>::create(
          [load = loadEnvironment_] { return connectToImage(load); })) {}

Task<ScreenshotResult> SimulatorScreenshotCommands::take(ScreenshotConfiguration configuration) {
  // The task owns a reference to the commands, so the caller may drop its own while the capture is
  // suspended.
  return takeOf(shared_from_this(), std::move(configuration));
}

Task<std::vector<std::uint8_t>> SimulatorScreenshotCommands::takeForRepl(std::optional<CGRect> cropRect, bool asPNG) {
  ScreenshotConfiguration configuration;
  configuration.encoding = asPNG ? ScreenshotEncoding::png() : ScreenshotEncoding::tiff();
  // The crop rectangle is in points, as the unit below says; without one there is nothing to crop
  // to.
  configuration.cropRect = cropRect;
  configuration.scale = ScreenshotScale::native();
  configuration.unit = ScreenshotUnit::points;
  configuration.display = DisplaySelection::active();
  return imageDataOf(take(std::move(configuration)));
}

Task<ScreenshotResult> SimulatorScreenshotCommands::takeOf(std::shared_ptr<SimulatorScreenshotCommands> self,
                                                           ScreenshotConfiguration configuration) {
  std::optional<Environment> environment = self->loadEnvironment_();
  if (!environment) throw WeakTargetError::simulator();
  // This refers into configuration, which the branches below move away. Each branch returns at
  // once, so it is not read after the move.
  const DisplaySelection::Value& selection = configuration.display.value();
  if (std::holds_alternative<DisplaySelection::Main>(selection)) {
    co_return co_await takeMainScreen(self, std::move(*environment), std::move(configuration));
  }
  if (std::holds_alternative<DisplaySelection::Active>(selection)) {
    co_return co_await takeActiveDisplay(self, std::move(*environment), std::move(configuration));
  }
  // The commands themselves are not passed on: this path has no main-screen fallback and so no use
  // for image_.
  co_return co_await takeSelectedDisplay(std::move(*environment), std::move(configuration));
}

Task<ScreenshotResult> SimulatorScreenshotCommands::takeSelectedDisplay(Environment environment,
                                                                        ScreenshotConfiguration configuration) {
  std::shared_ptr<DisplayCommands> displays = environment.displays;
  SimulatorDisplay display = co_await displays->activeDisplay(configuration.display, kSelectedDisplayWithin);
  // The check needs its own copies, because configuration and environment are moved in the same
  // call and the order in which arguments are evaluated is not fixed.
  DisplaySelection selection = configuration.display;
  co_return co_await captureDisplay(
      std::move(environment), std::move(configuration), display,
      [displays, selection, display] { return stillSelected(displays, selection, display); });
}

Task<ScreenshotResult> SimulatorScreenshotCommands::takeActiveDisplay(std::shared_ptr<SimulatorScreenshotCommands> self,
                                                                      Environment environment,
                                                                      ScreenshotConfiguration configuration) {
  std::shared_ptr<DisplayCommands> displays = environment.displays;
  std::optional<SimulatorDisplayResolution> resolution;
  // Failures are kept rather than handled in the catch blocks, since the fallback awaits and
  // co_await is not allowed in a handler.
  std::exception_ptr failure;
  try {
    resolution = co_await displays->resolveDisplay();
  } catch (...) {
    failure = std::current_exception();
  }
  std::optional<SimulatorDisplay> display;
  // Either a resolution or a failure is set at this point. A resolution without a capturable
  // display goes straight to the main screen.
  if (resolution) {
    display = capturableDisplay(*resolution);
    if (!display) {
      logFallback(environment.logger,
                  "Capturing the main screen, as no active display is identified: " + resolution->description());
      co_return co_await takeMainScreen(self, std::move(environment), std::move(configuration));
    }
  }
  std::optional<ScreenshotResult> result;
  if (!failure) {
    try {
      // With no failure, display holds a value, as the empty case has returned above.
      SimulatorDisplay captured = *display;
      // Environment and configuration are copied here, because the fallback below still needs them
      // if this capture fails.
      result = co_await captureDisplay(environment, configuration, captured,
                                       [displays, captured] { return stillActive(displays, captured); });
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (result) co_return std::move(*result);
  // A cancelled capture must end here; falling back would start a second one for a caller that has
  // stopped waiting.
  if (isCancellation(failure)) std::rethrow_exception(failure);
  logFallback(environment.logger,
              "Capturing the main screen, as the active display could not be captured: " + errorText(failure));
  co_return co_await takeMainScreen(self, std::move(environment), std::move(configuration));
}

Task<ScreenshotResult> SimulatorScreenshotCommands::captureDisplay(Environment environment,
                                                                   ScreenshotConfiguration configuration,
                                                                   SimulatorDisplay display,
                                                                   std::function<Task<bool>()> stillCurrent) {
  std::shared_ptr<FramebufferSurface> surface = co_await environment.screens->screen(display.uniqueID);
  // Serves this capture alone; dropping it cancels its attachment.
  auto image =
      SimulatorImage::make(Framebuffer::make(std::move(surface), std::nullopt, environment.logger), environment.logger);
  std::optional<SurfaceImage> captured = co_await image->image(configuration, display.scale, display);
  if (!captured) throw SimulatorScreenshotError(SimulatorScreenshotError::CaptureFailed{});
  // Asked after the pixels are taken, so a switch during the capture is noticed. If A was captured
  // and B is active by now, A's image is dropped with Changed: takeActiveDisplay then falls back
  // to the main screen, while takeSelectedDisplay passes the error to its caller.
  const bool current = co_await stillCurrent();
  if (!current) throw SimulatorDisplayError(SimulatorDisplayError::Changed{});
  co_return ScreenshotRenderer::renderTransformed(captured->image, captured->sourceSize, configuration.encoding,
                                                  display.scale);
}

Task<ScreenshotResult> SimulatorScreenshotCommands::takeMainScreen(std::shared_ptr<SimulatorScreenshotCommands> self,
                                                                   Environment environment,
                                                                   ScreenshotConfiguration configuration) {
  std::shared_ptr<SimulatorImage> image = co_await self->image_->connection();
  // Stays empty when the simulator gives no screen information, and both the capture and the
  // renderer are then told that no scale is known.
  std::optional<double> screenScale;
  if (environment.screenInfo) screenScale = static_cast<double>(environment.screenInfo->scale);
  std::optional<SurfaceImage> captured = co_await image->image(configuration, screenScale, std::nullopt);
  if (!captured) throw SimulatorScreenshotError(SimulatorScreenshotError::CaptureFailed{});
  co_return ScreenshotRenderer::renderTransformed(captured->image, captured->sourceSize, configuration.encoding,
                                                  screenScale);
}

Task<std::shared_ptr<SimulatorImage>> SimulatorScreenshotCommands::connectToImage(LoadEnvironment loadEnvironment) {
  // Loads an environment of its own, as the shared connection calls this without a capture's
  // environment at hand. The simulator may have gone since the capture began, so that is checked
  // again.
  std::optional<Environment> environment = loadEnvironment();
  if (!environment) throw WeakTargetError::simulator();
  std::shared_ptr<Framebuffer> framebuffer = co_await environment->connectMainScreen();
  co_return SimulatorImage::make(std::move(framebuffer), environment->logger);
}

std::shared_ptr<ScreenshotCommands> Simulator::screenshot() {
  // Cached so that repeated calls get the same commands and with them the same main-screen
  // connection.
  return commandCache().resolve<std::shared_ptr<SimulatorScreenshotCommands>>(
      [&] { return SimulatorScreenshotCommands::make(shared_from_this()); });
}

}  // namespace vn
