#include "VnSimulatorVideo/Stream/SimulatorVideoStreamError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {
namespace {

std::string describe(const SimulatorVideoStreamError::Case& value) {
  using E = SimulatorVideoStreamError;
  return std::visit(
      Overloaded{
          [](const E::FailedToTearDownFramePusher& c) {
            return "Failed to tear down frame pusher: " + c.errorDescription;
          },
          [](const E::FailedToCreatePixelBufferFromSurface& c) {
            return "Failed to create Pixel Buffer from Surface with errorCode " + std::to_string(c.status);
          },
          [](const E::StartWhenStopped&) { return std::string("Cannot start streaming, since streaming is stopped"); },
          [](const E::StartAlreadyStarted&) {
            return std::string("Cannot start streaming, since streaming has already has started");
          },
          [](const E::StopWithoutConsumer&) { return std::string("Cannot stop streaming, no consumer attached"); },
          [](const E::FailedToCreatePixelBufferFromSurfaceNil&) {
            return std::string("Failed to create Pixel Buffer from Surface (nil)");
          },
          [](const E::MountSurfaceWithoutConsumer&) {
            return std::string("Cannot mount surface when there is no consumer");
          },
          [](const E::NoPixelBufferForScreenshot&) { return std::string("No pixel buffer available for screenshot"); },
      },
      value);
}

}  // namespace

SimulatorVideoStreamError::SimulatorVideoStreamError(Case value) : Error(describe(value)), case_(std::move(value)) {}

SimulatorVideoStreamError SimulatorVideoStreamError::failedToTearDownFramePusher(std::string errorDescription) {
  return SimulatorVideoStreamError(FailedToTearDownFramePusher{std::move(errorDescription)});
}
SimulatorVideoStreamError SimulatorVideoStreamError::failedToCreatePixelBufferFromSurface(std::int32_t status) {
  return SimulatorVideoStreamError(FailedToCreatePixelBufferFromSurface{status});
}
SimulatorVideoStreamError SimulatorVideoStreamError::startWhenStopped() {
  return SimulatorVideoStreamError(StartWhenStopped{});
}
SimulatorVideoStreamError SimulatorVideoStreamError::startAlreadyStarted() {
  return SimulatorVideoStreamError(StartAlreadyStarted{});
}
SimulatorVideoStreamError SimulatorVideoStreamError::stopWithoutConsumer() {
  return SimulatorVideoStreamError(StopWithoutConsumer{});
}
SimulatorVideoStreamError SimulatorVideoStreamError::failedToCreatePixelBufferFromSurfaceNil() {
  return SimulatorVideoStreamError(FailedToCreatePixelBufferFromSurfaceNil{});
}
SimulatorVideoStreamError SimulatorVideoStreamError::mountSurfaceWithoutConsumer() {
  return SimulatorVideoStreamError(MountSurfaceWithoutConsumer{});
}
SimulatorVideoStreamError SimulatorVideoStreamError::noPixelBufferForScreenshot() {
  return SimulatorVideoStreamError(NoPixelBufferForScreenshot{});
}

}  // namespace vn
