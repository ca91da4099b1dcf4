// The failures of reading and writing a simulator's preferences.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "VnControlCore/Management/TargetState.h"
#include "VnControlCore/Utility/Error.h"

namespace vn {

class SimulatorDefaultsError : public Error {
 public:
  struct CouldNotCreateDirectory {
    std::string plist;
    std::string underlying;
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
    std::string underlying;
  };
  // A property list that must be read before it is changed holds no dictionary.
  struct CouldNotReadPlist {
    std::string path;
  };
  using Case = std::variant<CouldNotCreateDirectory, CouldNotWritePlist, InvalidState, CommandFailed, NoDataDirectory,
                            DefaultsRootUnavailable, DefaultsUnreadable, CouldNotReadPlist>;

  explicit SimulatorDefaultsError(Case value);
  const Case& value() const { return value_; }

 private:
  Case value_;
};

}  // namespace vn
