#include "frontend/FrontEndError.h"

#include <cstring>

#include "VnControlCore/Errors/Overloaded.h"

namespace vn::frontend {

namespace {

std::string describe(const FrontEndError::Case& value) {
  return std::visit(
      Overloaded{
          [](const FrontEndError::InputUnreadable& c) {
            return "Standard input could not be read: " + std::string(std::strerror(c.errorNumber));
          },
          [](const FrontEndError::StreamUnwritable&) {
            return std::string("The stream could not be written to standard output");
          },
          [](const FrontEndError::SimulatorNotBooted& c) {
            return "The simulator is no longer booted (it is " + c.state + ")";
          },
          [](const FrontEndError::DisplayLost&) { return std::string("The simulator's display went away"); },
          [](const FrontEndError::InputConnectionLost&) {
            return std::string("The simulator's HID connection went away");
          },
      },
      value);
}

}  // namespace

FrontEndError::FrontEndError(Case errorCase, std::exception_ptr underlying)
    : Error(describe(errorCase), std::move(underlying)), case_(std::move(errorCase)) {}

FrontEndError FrontEndError::inputUnreadable(int errorNumber) { return FrontEndError(InputUnreadable{errorNumber}); }

FrontEndError FrontEndError::streamUnwritable(std::exception_ptr underlying) {
  return FrontEndError(StreamUnwritable{}, std::move(underlying));
}

FrontEndError FrontEndError::simulatorNotBooted(std::string state) {
  return FrontEndError(SimulatorNotBooted{std::move(state)});
}

FrontEndError FrontEndError::displayLost(std::exception_ptr underlying) {
  return FrontEndError(DisplayLost{}, std::move(underlying));
}

FrontEndError FrontEndError::inputConnectionLost(std::exception_ptr underlying) {
  return FrontEndError(InputConnectionLost{}, std::move(underlying));
}

}  // namespace vn::frontend
