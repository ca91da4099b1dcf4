// Why the streaming tool ends on its fatal path once it runs: its input, its stream or its device
// went away for good.
#pragma once

#include <exception>
#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn::frontend {

class FrontEndError : public Error {
 public:
  struct InputUnreadable {
    int errorNumber = 0;
  };
  // Standard output refused a write for good; the writer's error is the underlying one.
  struct StreamUnwritable {};
  struct SimulatorNotBooted {
    std::string state;
  };
  // The display or the HID connection ended for good; the connection's error is the underlying one.
  struct DisplayLost {};
  struct InputConnectionLost {};
  using Case = std::variant<InputUnreadable, StreamUnwritable, SimulatorNotBooted, DisplayLost, InputConnectionLost>;

  explicit FrontEndError(Case errorCase, std::exception_ptr underlying = nullptr);

  static FrontEndError inputUnreadable(int errorNumber);
  static FrontEndError streamUnwritable(std::exception_ptr underlying);
  static FrontEndError simulatorNotBooted(std::string state);
  static FrontEndError displayLost(std::exception_ptr underlying);
  static FrontEndError inputConnectionLost(std::exception_ptr underlying);

  const Case& value() const { return case_; }

 private:
  Case case_;
};

}  // namespace vn::frontend
