/*
 * Searches a device's IO ports for a display and wraps the match in a SimDisplayRenderableSurface.
 * Both searches get their ports from answeredPorts(). The main display is found synchronously from
 * the state of each port's descriptor; a display named by identifier is found by treating
 * descriptors as screen adapters and awaiting the screens they report. A failed search throws
 * MainScreenSurfaceNotFound, while an adapter that stays silent too long ends it with
 * ScreensNotReported.
 */
#include "VnSimulatorControl/Framebuffer/FramebufferSurfaceLocator.h"

#include "VnControlCore/Async/AsyncEvent.h"
#include "VnControlCore/Async/WithTimeout.h"
#include "VnControlCore/Errors/VnObjCExceptionGuard.h"
#include "VnControlCore/Text/CollectionInformation.h"
#include "VnSimulatorControl/Display/SimulatorDisplayError.h"
#include "VnSimulatorControl/Framebuffer/FramebufferError.h"
#include "VnSimulatorControl/Framebuffer/SimDisplayRenderableSurface.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "vnp/objc/Runtime.h"

namespace vn {

namespace {

namespace cs = vnp::cs;
using vnp::objc::as;

// Both interfaces are needed: SimDisplayRenderableSurface takes surfaces from one and damage
// callbacks, its old-style frame signal, from the other.
bool isRenderable(const cs::ObjectRef& object) {
  return as<cs::SimDisplayRenderable>(object) && as<cs::SimDisplayIOSurfaceRenderable>(object);
}

// A client that gives no ports got no answer from the device (its runtime stopped, gone, or it
// dropped the client); the platform's reason follows when it gives one.
std::vector<cs::ObjectRef> answeredPorts(const cs::ObjectRef& io) {
  auto client = as<cs::SimDeviceIOClient>(io);
  vnp::fnd::ErrorRef error;
  // An empty list is still an answer and is returned; only a missing one throws. An object that is
  // no IO client also ends in the error, without a platform reason.
  auto ports = client ? client->ioPorts(&error) : std::nullopt;
  if (ports) return std::move(*ports);
  std::string unanswered = "The device did not answer when asked for its IO ports";
  if (error) unanswered += ": " + error->description();
  throw FramebufferError(FramebufferError::MainScreenSurfaceNotFound{unanswered});
}

// Null when the port lacks the interface; callers skip such ports.
cs::ObjectRef descriptorOf(const cs::ObjectRef& port) {
  auto interface = as<cs::SimDeviceIOPortInterface>(port);
  return interface ? interface->descriptor() : nullptr;
}

std::string listDescription(const std::vector<cs::ObjectRef>& objects) {
  std::vector<std::string> descriptions;
  for (const auto& object : objects) descriptions.push_back(object ? object->description() : "nil");
  return CollectionInformation::oneLineDescription(descriptions);
}

// The screens an adapter reports, asked once.
Task<std::vector<cs::ObjectRef>> screensOf(std::shared_ptr<cs::SimScreenAdapter> adapter, double timeout) {
  // Created on first use and shared by every later enumeration.
  static const vnp::dispatch::Queue completionQueue("com.quorvel.VnSimulatorControl.screen-enumeration");
  auto reported = co_await FramebufferSurfaceLocator::reportedScreens(timeout, [adapter](auto completion) {
    adapter->enumerateScreensWithCompletionQueue(completionQueue, std::move(completion));
  });
  std::vector<cs::ObjectRef> screens;
  // Dropping whatever is not a SimScreen lets identifierOf() dereference its cast without a check.
  for (auto& screen : reported) {
    if (as<cs::SimScreen>(screen)) screens.push_back(std::move(screen));
  }
  co_return screens;
}

// The screen must be a SimScreen, as screensOf() ensures. Missing properties or an identifier that
// is not a string give nullopt, which equals no requested identifier, so the screen simply doesn't
// match.
std::optional<std::string> identifierOf(const cs::ObjectRef& screen) {
  return VnObjCExceptionGuard::guarded([&]() -> std::optional<std::string> {
    auto properties = as<cs::SimScreenProperties>(as<cs::SimScreen>(screen)->screenProperties());
    if (!properties) return std::nullopt;
    auto identifier = as<vnp::objc::String>(properties->uniqueId());
    if (!identifier) return std::nullopt;
    return identifier->value();
  });
}

}  // namespace

std::shared_ptr<FramebufferSurface> FramebufferSurfaceLocator::mainDisplaySurface(const Simulator& simulator,
                                                                                  Logger logger) {
  const auto& device = simulator.device();
  auto io = device->io();
  if (!io)
    throw FramebufferError(
        FramebufferError::MainScreenSurfaceNotFound{"No IO client available on " + device->description()});
  const auto ports = answeredPorts(io);
  // Holds the first usable display of a nonzero class. With classes 1, 2, 0 in port order, 1 is
  // held, 2 ignored and 0 returned; with only 1 and 2, the result is 1.
  cs::ObjectRef fallback;
  for (const auto& port : ports) {
    auto descriptor = descriptorOf(port);
    if (!descriptor || !isRenderable(descriptor)) continue;
    // Sending a selector the object doesn't implement raises an Objective-C exception, so support
    // is checked before performSelector.
    if (!descriptor->respondsToSelector("state")) {
      logger->log("SimDisplay " + descriptor->description() +
                  " does not have a state, cannot determine if it is the main display");
      continue;
    }
    auto state = as<cs::SimDisplayDescriptorState>(descriptor->performSelector("state"));
    if (!state) {
      logger->log("SimDisplay " + descriptor->description() + " state is not a SimDisplayDescriptorState");
      continue;
    }
    const auto displayClass = state->displayClass();
    if (displayClass == 0) return std::make_shared<SimDisplayRenderableSurface>(descriptor, logger);
    if (!fallback) {
      logger->log("SimDisplay Class '" + std::to_string(displayClass) +
                  "' is not the main display '0'; holding as fallback (e.g. tvOS TVOut)");
      fallback = descriptor;
    }
  }
  if (fallback) return std::make_shared<SimDisplayRenderableSurface>(fallback, logger);
  // Reached when no port offered a renderable display with a readable state; the message lists the
  // ports to show what was looked at.
  throw FramebufferError(FramebufferError::MainScreenSurfaceNotFound{
      "Could not find the Main Screen Surface for Clients " + listDescription(ports) + " in " + io->description()});
}

// Both parameters are taken by value because the coroutine suspends: its frame must own them while
// it waits for screens.
Task<std::shared_ptr<FramebufferSurface>> FramebufferSurfaceLocator::surface(std::string uniqueID,
                                                                             std::shared_ptr<Simulator> simulator) {
  auto io = simulator->device()->io();
  if (!io) throw FramebufferError(FramebufferError::MainScreenSurfaceNotFound{"No simulator IO ports"});
  const auto ports = answeredPorts(io);
  std::vector<cs::ObjectRef> matches;
  for (const auto& port : ports) {
    auto adapter = as<cs::SimScreenAdapter>(descriptorOf(port));
    if (!adapter) continue;
    // Adapters are asked in turn, each with its own timeout, so two slow ones can take nearly 10
    // seconds together. One that times out ends the whole search, even if a match was already
    // found.
    auto screens = co_await screensOf(adapter, kScreensTimeout);
    for (const auto& screen : screens) {
      if (identifierOf(screen) == uniqueID) matches.push_back(screen);
    }
  }
  // The size is tested first, so front() is never called on an empty vector. Two screens with the
  // same identifier are refused too, as nothing here could choose between them.
  if (matches.size() != 1 || !isRenderable(matches.front())) {
    throw FramebufferError(
        FramebufferError::MainScreenSurfaceNotFound{"Display " + uniqueID + " has no unique framebuffer"});
  }
  co_return std::make_shared<SimDisplayRenderableSurface>(matches.front(), simulator->logger());
}

Task<FramebufferSurfaceLocator::Screens> FramebufferSurfaceLocator::reportedScreens(double timeout,
                                                                                    Enumerate enumerate) {
  // Shared with the completion, which may run after the timeout has ended this coroutine and still
  // needs a live event to report to.
  auto reported = std::make_shared<AsyncEvent<Screens>>();
  enumerate([reported](Screens screens) { reported->happen(std::move(screens)); });
  co_return co_await withTimeout<Screens>(
      timeout,
      [timeout] {
        return std::make_exception_ptr(SimulatorDisplayError(SimulatorDisplayError::ScreensNotReported{timeout}));
      },
      reported->wait());
}

}  // namespace vn
