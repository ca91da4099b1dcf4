// The failures of a video stream's own operations.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

// Empty structs are enough for most failures because the type held by the variant already tells
// them apart. A new case needs an entry in Case and a branch in describe.
struct SimulatorVideoStreamErrorCases {
  struct FailedToTearDownFramePusher {
    std::string errorDescription;
  };
  struct FailedToCreatePixelBufferFromSurface {
    std::int32_t status = 0;
  };
  struct StartWhenStopped {};
  struct StartAlreadyStarted {};
  struct StopWithoutConsumer {};
  // Kept apart from the case with a status: here creation reported success yet left no buffer, so
  // there is no code to carry.
  struct FailedToCreatePixelBufferFromSurfaceNil {};
  struct MountSurfaceWithoutConsumer {};
  struct NoPixelBufferForScreenshot {};
  using Case = std::variant<FailedToTearDownFramePusher, FailedToCreatePixelBufferFromSurface, StartWhenStopped,
                            StartAlreadyStarted, StopWithoutConsumer, FailedToCreatePixelBufferFromSurfaceNil,
                            MountSurfaceWithoutConsumer, NoPixelBufferForScreenshot>;

  static std::string describe(const Case& value);
};

class SimulatorVideoStreamError : public CaseError<SimulatorVideoStreamErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace vn
