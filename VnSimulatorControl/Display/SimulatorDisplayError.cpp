/*
 * Gives each display readiness failure its message by visiting the case variant.
 */
#include "VnSimulatorControl/Display/SimulatorDisplayError.h"

#include "VnControlCore/Errors/Overloaded.h"
#include "VnControlCore/Text/DoubleDescription.h"

namespace vn {

std::string SimulatorDisplayErrorCases::describe(const Case& value) {
  // The visitor needs one return type from all its lambdas, so the fixed messages are wrapped in
  // std::string to match the concatenated ones.
  return std::visit(Overloaded{
                        [](const SimulatorDisplayError::AmbiguousActiveDisplays& c) {
                          std::string text = "Simulator currently reports multiple active integrated displays: ";
                          // The separator goes before each identity but the first, so A and B read
                          // as "A, B" and a single identity has no comma.
                          for (std::size_t i = 0; i < c.uniqueIDs.size(); ++i) text += (i ? ", " : "") + c.uniqueIDs[i];
                          return text;
                        },
                        [](const SimulatorDisplayError::ScreensNotReported& c) {
                          return "Simulator did not report its displays within " + doubleDescription(c.within) +
                                 " seconds";
                        },
                        [](const SimulatorDisplayError::Changed&) {
                          return std::string("Simulator display changed during the operation");
                        },
                        [](const SimulatorDisplayError::Transitioning&) {
                          return std::string(
                              "Simulator display is still changing: layout has moved to a display that is not lit yet");
                        },
                        [](const SimulatorDisplayError::NoActiveIntegratedDisplay&) {
                          return std::string("Simulator currently reports no active integrated display");
                        },
                    },
                    value);
}

// Defined out of line, this is the class's first non-inline virtual function, so under the Itanium
// C++ ABI the vtable is emitted in this file alone.
SimulatorDisplayError::~SimulatorDisplayError() = default;

}  // namespace vn
