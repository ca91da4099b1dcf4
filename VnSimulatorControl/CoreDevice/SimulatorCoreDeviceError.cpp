/*
 * Words, compares and classifies the CoreDevice error, and builds it from connection and decoding
 * failures. The two conversions choose the case and attach the original error where it explains
 * more than the text. The description then shows that cause, and failureKind() reduces the case to
 * what a caller can act on.
 */
#include "VnSimulatorControl/CoreDevice/SimulatorCoreDeviceError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

namespace {

std::string sentence(std::string words, const std::string& text, const std::exception_ptr& underlying) {
  // An empty text adds no colon, which suits the cases that carry just a cause. With text "a.b"
  // the words become "Invalid simulator CoreDevice response: a.b" before the cause is added.
  if (!text.empty()) words += ": " + text;
  return withUnderlyingError(words, underlying);
}

// The same failure read twice is two objects; what the case shows of it is its text.
bool sameCause(const std::exception_ptr& a, const std::exception_ptr& b) {
  // Two absent causes are equal and one absent cause is not. Returning here also keeps a null
  // pointer away from errorText().
  if (!a || !b) return !a && !b;
  return a == b || errorText(a) == errorText(b);
}

}  // namespace

bool SimulatorCoreDeviceErrorCases::Unavailable::operator==(const Unavailable& other) const {
  return text == other.text && sameCause(underlying, other.underlying);
}

bool SimulatorCoreDeviceErrorCases::Malformed::operator==(const Malformed& other) const {
  return text == other.text && sameCause(underlying, other.underlying);
}

std::string SimulatorCoreDeviceErrorCases::describe(const Case& errorCase) {
  using E = SimulatorCoreDeviceError;
  return std::visit(
      Overloaded{
          [](const E::Unsupported& c) { return "Simulator CoreDevice capability not supported: " + c.text; },
          [](const E::Unavailable& c) {
            return sentence("Simulator CoreDevice service unavailable", c.text, c.underlying);
          },
          [](const E::Malformed& c) { return sentence("Invalid simulator CoreDevice response", c.text, c.underlying); },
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
  // A missing key is held apart from the path, so it is appended to name the exact spot: path
  // "output" and key "angle" give "output.angle". A failure at the root leaves the text empty.
  if (const auto* missing = std::get_if<XPCDecodingError::KeyNotFound>(&error.value())) path.push_back(missing->key);
  std::string joined;
  for (const auto& key : path) joined += (joined.empty() ? "" : ".") + key.stringValue;
  return SimulatorCoreDeviceError(Malformed{joined, std::make_exception_ptr(error)});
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
            // Checked before the underlying error, because an unsupported service that also
            // carries a cause would otherwise be classified as not ready instead of unsupported.
            if (error.isServiceUnsupported()) return SimulatorCoreDeviceError(Unsupported{c.service});
            // The text stays empty, so the cause alone says what failed; the service is named just
            // when there is no cause.
            if (c.underlying) return SimulatorCoreDeviceError(Unavailable{"", std::make_exception_ptr(*c.underlying)});
            return SimulatorCoreDeviceError(Unavailable{c.service});
          },
          [](const C::SymbolsUnavailable&) { return SimulatorCoreDeviceError(Unsupported{"Simulator XPC symbols"}); },
          [](const C::ConnectionFailed&) { return SimulatorCoreDeviceError(Unavailable{"Simulator XPC connection"}); },
      },
      error.value());
}

}  // namespace vn
