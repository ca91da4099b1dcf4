/*
 * Words each failure case as one sentence, chosen by the variant's active alternative, with the
 * underlying error added where the case carries one.
 */
#include "frontend/FrontEndError.h"

#include <cstring>

#include "VnControlCore/Errors/Overloaded.h"

namespace vn::frontend {

std::string FrontEndErrorCases::describe(const Case& value) {
  // This compiles only while every alternative of Case has a lambda here and all of them return
  // std::string.
  return std::visit(
      Overloaded{
          [](const InputUnreadable& c) {
            // A later strerror call may overwrite its buffer, so the text is copied into the
            // string at once.
            return "Standard input could not be read: " + std::string(std::strerror(c.errorNumber));
          },
          [](const StreamUnwritable& c) {
            return withUnderlyingError("The stream could not be written to standard output", c.underlying);
          },
          [](const SimulatorNotBooted& c) { return "The simulator is no longer booted (it is " + c.state + ")"; },
          [](const SimulatorDeleted& c) { return "The simulator " + c.udid + " was deleted"; },
          [](const DisplayLost& c) { return withUnderlyingError("The simulator's display went away", c.underlying); },
          [](const InputConnectionLost& c) {
            return withUnderlyingError("The simulator's HID connection went away", c.underlying);
          },
          [](const DisplayRemoved& c) {
            return "The simulator's display " + c.uniqueID + " that the stream showed was removed";
          },
      },
      value);
}

}  // namespace vn::frontend
