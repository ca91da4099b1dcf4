#include "VnSimulatorControl/CoreDevice/SimulatorCoreDeviceError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

std::string SimulatorCoreDeviceErrorCases::describe(const Case& errorCase) {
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

SimulatorFailureKind SimulatorCoreDeviceError::failureKind() const {
  if (const auto* unsupported = std::get_if<Unsupported>(&value()))
    return SimulatorFailureKind::unsupported(unsupported->text);
  if (is<Malformed>()) return SimulatorFailureKind::failed();
  return SimulatorFailureKind::notReady();
}

SimulatorCoreDeviceError SimulatorCoreDeviceError::decoding(const XPCDecodingError& error) {
  XPCCodingPath path = error.context().codingPath;
  if (const auto* missing = std::get_if<XPCDecodingError::KeyNotFound>(&error.value())) path.push_back(missing->key);
  std::string joined;
  for (const auto& key : path) joined += (joined.empty() ? "" : ".") + key.stringValue;
  const std::string& description = error.context().debugDescription;
  return SimulatorCoreDeviceError(Malformed{joined.empty() ? description : joined + ": " + description});
}

SimulatorCoreDeviceError SimulatorCoreDeviceError::connection(const SimulatorXPCConnectionError& error) {
  using C = SimulatorXPCConnectionError;
  return std::visit(
      Overloaded{
          [](const C::NotBooted& c) {
            return SimulatorCoreDeviceError(Unavailable{c.service + ": the simulator is " +
                                                        std::string(rawValue(stateString(c.state))) + ", not booted"});
          },
          [&error](const C::LookupFailed& c) {
            if (error.isServiceUnsupported()) return SimulatorCoreDeviceError(Unsupported{c.service});
            if (c.underlying) return SimulatorCoreDeviceError(Unavailable{c.underlying->localizedDescription()});
            return SimulatorCoreDeviceError(Unavailable{c.service});
          },
          [](const C::SymbolsUnavailable&) { return SimulatorCoreDeviceError(Unsupported{"Simulator XPC symbols"}); },
          [](const C::ConnectionFailed&) { return SimulatorCoreDeviceError(Unavailable{"Simulator XPC connection"}); },
      },
      error.value());
}

}  // namespace vn
