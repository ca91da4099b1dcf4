#include "VnSimulatorControl/CoreDevice/SimulatorCoreDeviceError.h"

namespace vn {

namespace {

std::string sentence(SimulatorCoreDeviceError::Case errorCase, const std::string& text) {
  switch (errorCase) {
    case SimulatorCoreDeviceError::Case::unsupported: return "Simulator CoreDevice capability not supported: " + text;
    case SimulatorCoreDeviceError::Case::unavailable: return "Simulator CoreDevice service unavailable: " + text;
    case SimulatorCoreDeviceError::Case::malformed: return "Invalid simulator CoreDevice response: " + text;
    case SimulatorCoreDeviceError::Case::timedOut: return "Timed out waiting for the simulator CoreDevice reply";
  }
  return text;
}

}  // namespace

SimulatorCoreDeviceError::SimulatorCoreDeviceError(Case errorCase, std::string text)
    : Error(sentence(errorCase, text)), case_(errorCase), text_(std::move(text)) {}

SimulatorCoreDeviceError::~SimulatorCoreDeviceError() = default;

SimulatorCoreDeviceError SimulatorCoreDeviceError::unsupported(std::string text) {
  return {Case::unsupported, std::move(text)};
}

SimulatorCoreDeviceError SimulatorCoreDeviceError::unavailable(std::string text) {
  return {Case::unavailable, std::move(text)};
}

SimulatorCoreDeviceError SimulatorCoreDeviceError::malformed(std::string text) {
  return {Case::malformed, std::move(text)};
}

SimulatorCoreDeviceError SimulatorCoreDeviceError::timedOut() { return {Case::timedOut, {}}; }

SimulatorCoreDeviceError SimulatorCoreDeviceError::decoding(const XPCDecodingError& error) {
  XPCCodingPath path = error.context().codingPath;
  if (error.errorCase() == XPCDecodingError::Case::keyNotFound && error.key()) path.push_back(*error.key());
  std::string joined;
  for (const auto& key : path) joined += (joined.empty() ? "" : ".") + key.stringValue;
  const std::string& description = error.context().debugDescription;
  return malformed(joined.empty() ? description : joined + ": " + description);
}

SimulatorCoreDeviceError SimulatorCoreDeviceError::connection(const SimulatorXPCConnectionError& error) {
  using C = SimulatorXPCConnectionError::Case;
  switch (error.errorCase()) {
    case C::notBooted:
      return unavailable(error.service() + ": the simulator is " + std::string(rawValue(stateString(error.state()))) +
                         ", not booted");
    case C::lookupFailed:
      if (error.isServiceUnsupported()) return unsupported(error.service());
      if (error.underlying()) return unavailable(error.underlying()->localizedDescription());
      return unavailable(error.service());
    case C::symbolsUnavailable: return unsupported("Simulator XPC symbols");
    case C::connectionFailed: return unavailable("Simulator XPC connection");
  }
  return unavailable("Simulator XPC connection");
}

}  // namespace vn
