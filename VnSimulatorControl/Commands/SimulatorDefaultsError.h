// The failures of reading and writing a simulator's preferences.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"
#include "VnControlCore/Management/TargetState.h"

namespace vn {

struct SimulatorDefaultsErrorCases {
  // The failure follows the sentence after ": ".
  struct CouldNotCreateDirectory {
    std::string plist;
    std::exception_ptr underlying;
  };
  struct CouldNotWritePlist {
    std::string path;
  };
  struct InvalidState {
    TargetState state = TargetState::unknown;
    std::string action;
  };
  struct CommandFailed {
    std::string command;
    std::int32_t exitCode = 0;
    std::string stderr;
  };
  struct NoDataDirectory {};
  // The defaults tool cannot be located: the runtime has no root, or no Mach-O file is where the
  // tool belongs.
  struct DefaultsRootUnavailable {};
  struct DefaultsUnreadable {
    std::string path;
    // The Mach-O reader's error, named in the text after "error ".
    std::exception_ptr underlying;
  };
  // A property list that must be read before it is changed holds no dictionary.
  struct CouldNotReadPlist {
    std::string path;
  };
  using Case = std::variant<CouldNotCreateDirectory, CouldNotWritePlist, InvalidState, CommandFailed, NoDataDirectory,
                            DefaultsRootUnavailable, DefaultsUnreadable, CouldNotReadPlist>;

  static std::string describe(const Case& value);
};

class SimulatorDefaultsError : public CaseError<SimulatorDefaultsErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace vn
