// Why the streaming tool ends on its fatal path once it runs: its input, its stream or its device
// went away for good.
#pragma once

#include <exception>
#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn::frontend {

struct FrontEndErrorCases {
  struct InputUnreadable {
    int errorNumber = 0;
  };
  // Standard output refused a write for good; `underlying` is the writer's error.
  struct StreamUnwritable {
    std::exception_ptr underlying;
  };
  struct SimulatorNotBooted {
    std::string state;
  };
  // The simulator's set no longer lists it.
  struct SimulatorDeleted {
    std::string udid;
  };
  // The display or the HID connection ended for good; `underlying` is the connection's error.
  struct DisplayLost {
    std::exception_ptr underlying;
  };
  struct InputConnectionLost {
    std::exception_ptr underlying;
  };
  // The display the stream showed is no longer one of the simulator's displays.
  struct DisplayRemoved {
    std::string uniqueID;
  };
  using Case = std::variant<InputUnreadable, StreamUnwritable, SimulatorNotBooted, SimulatorDeleted, DisplayLost,
                            InputConnectionLost, DisplayRemoved>;
  static std::string describe(const Case& value);
};

class FrontEndError : public CaseError<FrontEndErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace vn::frontend
