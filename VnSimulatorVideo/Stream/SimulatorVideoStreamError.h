// The failures of a video stream's own operations.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

class SimulatorVideoStreamError : public Error {
 public:
  struct FailedToTearDownFramePusher {
    std::string errorDescription;
  };
  struct FailedToCreatePixelBufferFromSurface {
    std::int32_t status = 0;
  };
  struct StartWhenStopped {};
  struct StartAlreadyStarted {};
  struct StopWithoutConsumer {};
  struct FailedToCreatePixelBufferFromSurfaceNil {};
  struct MountSurfaceWithoutConsumer {};
  struct NoPixelBufferForScreenshot {};
  using Case = std::variant<FailedToTearDownFramePusher, FailedToCreatePixelBufferFromSurface, StartWhenStopped,
                            StartAlreadyStarted, StopWithoutConsumer, FailedToCreatePixelBufferFromSurfaceNil,
                            MountSurfaceWithoutConsumer, NoPixelBufferForScreenshot>;

  explicit SimulatorVideoStreamError(Case value);

  static SimulatorVideoStreamError failedToTearDownFramePusher(std::string errorDescription);
  static SimulatorVideoStreamError failedToCreatePixelBufferFromSurface(std::int32_t status);
  static SimulatorVideoStreamError startWhenStopped();
  static SimulatorVideoStreamError startAlreadyStarted();
  static SimulatorVideoStreamError stopWithoutConsumer();
  static SimulatorVideoStreamError failedToCreatePixelBufferFromSurfaceNil();
  static SimulatorVideoStreamError mountSurfaceWithoutConsumer();
  static SimulatorVideoStreamError noPixelBufferForScreenshot();

  const Case& value() const { return case_; }

 private:
  Case case_;
};

}  // namespace vn
