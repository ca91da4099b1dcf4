/*
 * Opens a framebuffer on the display that a selection names. connect() gathers the simulator's
 * displays, screens and logger and hands them to the static framebuffer(), which branches on the
 * kind of selection. A display chosen by ID or by configuration gets a surface with fixed
 * movement, and the main selection gets the bare main screen. What remains goes through
 * activeScreen(), which resolves the active display and falls back to the main screen, in both
 * cases with a surface that follows the active display.
 */
#include "VnSimulatorControl/Commands/SimulatorFramebufferCommands.h"

#include "VnSimulatorControl/Display/DisplayCommands.h"
#include "VnSimulatorControl/Display/SimulatorDisplayCommands.h"
#include "VnSimulatorControl/Framebuffer/FollowingFramebufferSurface.h"
#include "VnSimulatorControl/Framebuffer/FramebufferSurfaceLocator.h"
#include "VnSimulatorControl/Simulator/Simulator.h"

namespace vn {

namespace {

using Following = FollowingFramebufferSurface;

// Handed the configuration of the read that chose the screen, when there was one, so that the
// first frames are turned as the screen is.
std::shared_ptr<Following> following(std::optional<std::string> uniqueID, std::shared_ptr<FramebufferSurface> surface,
                                     Following::Movement movement, std::shared_ptr<DisplayCommands> displays,
                                     std::shared_ptr<FramebufferScreens> screens, Logger logger,
                                     std::optional<SimulatorDisplayConfiguration> known = std::nullopt) {
  // The two lambdas run when the surface calls them, and their captured shared pointers keep the
  // displays and the screens alive for as long as the surface holds the lambdas.
  return Following::make(
      std::move(uniqueID), std::move(surface), movement,
      [displays] { return displays->followConfigurations(std::chrono::milliseconds(250)); },
      [screens](std::string id) { return screens->screen(std::move(id)); }, std::move(logger), std::move(known));
}

}  // namespace

// The locator gets the simulator by reference here, while screen() hands over the shared pointer,
// since its task may finish later.
std::shared_ptr<FramebufferSurface> SimulatorFramebufferScreens::mainScreen() {
  return FramebufferSurfaceLocator::mainDisplaySurface(*simulator_, simulator_->logger());
}

Task<std::shared_ptr<FramebufferSurface>> SimulatorFramebufferScreens::screen(std::string uniqueID) {
  return FramebufferSurfaceLocator::surface(std::move(uniqueID), simulator_);
}

SimulatorFramebufferCommands Simulator::framebuffer() { return SimulatorFramebufferCommands(shared_from_this()); }

// Built once, on first use, and never destroyed before program exit, so the reference can serve as
// connect()'s default argument.
const DisplaySelection& SimulatorFramebufferCommands::defaultDisplay() {
  static const DisplaySelection active = DisplaySelection::active();
  return active;
}

Task<std::shared_ptr<Framebuffer>> SimulatorFramebufferCommands::connect(DisplaySelection display) const {
  // Everything the task needs is passed by value to a static coroutine, so this command object may
  // be gone before the task finishes.
  return framebuffer(std::move(display), simulator_->displays(),
                     std::make_shared<SimulatorFramebufferScreens>(simulator_), simulator_->logger());
}

Task<std::shared_ptr<Framebuffer>> SimulatorFramebufferCommands::framebuffer(
    DisplaySelection display, std::shared_ptr<DisplayCommands> displays, std::shared_ptr<FramebufferScreens> screens,
    Logger logger) {
  // `selected` points into `display`, which is a by-value parameter and so lives in the coroutine
  // frame across the co_await. The ID goes straight to the screen lookup without resolving a
  // display, so there is no configuration to hand on.
  if (auto* selected = std::get_if<DisplaySelection::Display>(&display.value())) {
    auto surface = co_await screens->screen(selected->uniqueID);
    co_return Framebuffer::make(
        following(selected->uniqueID, std::move(surface), Following::Movement::fixed, displays, screens, logger),
        std::nullopt, logger);
  }
  if (auto* configuration = std::get_if<DisplaySelection::Configuration>(&display.value())) {
    // `display` is not moved here, because `configuration` points into it and its generation is
    // read after both waits.
    auto active = co_await displays->activeDisplay(display, displays->transitionSettling().timeout);
    // Taken before the wait for the screen, so it is what was known when the display was chosen
    // and not something tracked during that wait.
    auto known = displays->configurationTracker().latest();
    auto surface = co_await screens->screen(active.uniqueID);
    co_return Framebuffer::make(following(active.uniqueID, std::move(surface), Following::Movement::fixed, displays,
                                          screens, logger, std::move(known)),
                                configuration->generation, logger);
  }
  // The main screen is used as it is, without the following wrapper, so it is not tied to any
  // display ID or configuration.
  if (std::holds_alternative<DisplaySelection::Main>(display.value())) {
    co_return Framebuffer::make(screens->mainScreen(), std::nullopt, logger);
  }
  auto surface = co_await activeScreen(displays, screens, logger);
  co_return Framebuffer::make(std::move(surface), std::nullopt, logger);
}

Task<std::shared_ptr<FramebufferSurface>> SimulatorFramebufferCommands::activeScreen(
    std::shared_ptr<DisplayCommands> displays, std::shared_ptr<FramebufferScreens> screens, Logger logger) {
  // Both try blocks store their exception here, so that one place at the end decides between
  // rethrowing and falling back.
  std::exception_ptr failure;
  std::optional<SimulatorDisplayResolution> resolution;
  try {
    resolution = co_await displays->resolveDisplay();
  } catch (...) {
    failure = std::current_exception();
  }
  // Null has two causes: the resolve threw, or it answered without a target. The test of
  // `resolution` below tells them apart.
  auto* target = resolution ? std::get_if<SimulatorDisplayResolution::Target>(&resolution->value()) : nullptr;
  // The read just made, or one newer: the tracker never goes back.
  std::optional<SimulatorDisplayConfiguration> known;
  if (resolution) known = displays->configurationTracker().latest();
  if (resolution && !target) {
    logger->log("Capturing the main screen, as no active display is identified: " + resolution->description());
    co_return following(std::nullopt, screens->mainScreen(), Following::Movement::followsActiveDisplay, displays,
                        screens, logger, std::move(known));
  }
  try {
    // After a failed resolve `target` is null, so this test also guards the dereference.
    if (!failure) {
      if (auto* selected = std::get_if<RoutedDisplay<NoRoute>::Selected>(&target->target.value())) {
        auto surface = co_await screens->screen(selected->display.uniqueID);
        co_return following(selected->display.uniqueID, std::move(surface), Following::Movement::followsActiveDisplay,
                            displays, screens, logger, std::move(known));
      }
      // With a sole display the main screen is its surface, and the ID is filled in only when the
      // display was identified.
      const auto& sole = std::get<RoutedDisplay<NoRoute>::Sole>(target->target.value()).display;
      std::optional<std::string> uniqueID;
      if (auto* identified = std::get_if<SimulatorInteractionDisplay::Identified>(&sole.value())) {
        uniqueID = identified->display.uniqueID;
      }
      co_return following(std::move(uniqueID), screens->mainScreen(), Following::Movement::followsActiveDisplay,
                          displays, screens, logger, std::move(known));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Reached only with a failure set, as each successful path has returned. A cancelled caller must
  // get its cancellation, not a main screen it no longer waits for.
  if (isCancellation(failure)) std::rethrow_exception(failure);
  logger->log("Capturing the main screen, as the active display could not be captured: " + errorText(failure));
  // No configuration is passed here, even if the resolve had succeeded and only the capture
  // failed.
  co_return following(std::nullopt, screens->mainScreen(), Following::Movement::followsActiveDisplay, displays, screens,
                      logger);
}

}  // namespace vn
