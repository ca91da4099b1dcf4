#include "VnSimulatorControl/CoreDevice/SimulatorCoreDeviceError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

namespace {

std::string describe(const SimulatorCoreDeviceError::Case& errorCase) {
  using E = SimulatorCoreDeviceError;
  return std::visit(
      Overloaded{
          [](const E::Unsupported& c) { return "Simulator CoreDevice capability not supported: " + c.text; },
          [](const E::Unavailable& c) { return "Simulator CoreDevice service unavailable: " + c.text; },
          [](const E::Malformed& c) { return "Invalid simulator CoreDevice response: " + c.text; },
          [](const E::TimedOut&) { return std::string("Timed out waiting for the simulator CoreDevice reply"); },
      },
      errorCase);
}

}  // namespace

SimulatorCoreDeviceError::SimulatorCoreDeviceError(Case errorCase)
    : Error(describe(errorCase)), case_(std::move(errorCase)) {}

SimulatorFailureKind SimulatorCoreDeviceError::failureKind() const {
  if (const auto* unsupported = std::get_if<Unsupported>(&case_))
    return SimulatorFailureKind::unsupported(unsupported->text);
  if (std::holds_alternative<Malformed>(case_)) return SimulatorFailureKind::failed();
  return SimulatorFailureKind::notReady();
}

SimulatorCoreDeviceError SimulatorCoreDeviceError::unsupported(std::string text) {
  return SimulatorCoreDeviceError(Unsupported{std::move(text)});
}

SimulatorCoreDeviceError SimulatorCoreDeviceError::unavailable(std::string text) {
  return SimulatorCoreDeviceError(Unavailable{std::move(text)});
}

SimulatorCoreDeviceError SimulatorCoreDeviceError::malformed(std::string text) {
  return SimulatorCoreDeviceError(Malformed{std::move(text)});
}

SimulatorCoreDeviceError SimulatorCoreDeviceError::timedOut() { return SimulatorCoreDeviceError(TimedOut{}); }

SimulatorCoreDeviceError SimulatorCoreDeviceError::decoding(const XPCDecodingError& error) {
  XPCCodingPath path = error.context().codingPath;
  if (const auto* missing = std::get_if<XPCDecodingError::KeyNotFound>(&error.value())) path.push_back(missing->key);
  std::string joined;
  for (const auto& key : path) joined += (joined.empty() ? "" : ".") + key.stringValue;
  const std::string& description = error.context().debugDescription;
  return malformed(joined.empty() ? description : joined + ": " + description);
}

SimulatorCoreDeviceError SimulatorCoreDeviceError::connection(const SimulatorXPCConnectionError& error) {
  using C = SimulatorXPCConnectionError;
  return std::visit(Overloaded{
                        [](const C::NotBooted& c) {
                          return unavailable(c.service + ": the simulator is " +
                                             std::string(rawValue(stateString(c.state))) + ", not booted");
                        },
                        [&error](const C::LookupFailed& c) {
                          if (error.isServiceUnsupported()) return unsupported(c.service);
                          if (c.underlying) return unavailable(c.underlying->localizedDescription());
                          return unavailable(c.service);
                        },
                        [](const C::SymbolsUnavailable&) { return unsupported("Simulator XPC symbols"); },
                        [](const C::ConnectionFailed&) { return unavailable("Simulator XPC connection"); },
                    },
                    error.value());
}

}  // namespace vn
