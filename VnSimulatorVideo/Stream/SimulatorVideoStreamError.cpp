/*
 * Turns a video stream's failure into one line of text. The failure arrives as a variant,
 * std::visit picks the lambda for the type it holds, and that lambda builds the sentence, adding
 * the error text or status number where the case carries one.
 */
#include "VnSimulatorVideo/Stream/SimulatorVideoStreamError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

std::string SimulatorVideoStreamErrorCases::describe(const Case& value) {
  using E = SimulatorVideoStreamError;
  // There is no catch-all lambda, so a case added to the variant without its own branch fails to
  // compile. The branches must all return one type, hence the std::string around the plain
  // literals.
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

}  // namespace vn
