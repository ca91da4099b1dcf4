#include "VnSimulatorControl/HID/SimulatorHIDError.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

#include "VnControlCore/Errors/Overloaded.h"
#include "VnControlCore/Text/Describe.h"
#include "VnControlCore/Text/DoubleDescription.h"
#include "VnSimulatorControl/XPC/SimulatorXPCConnectionError.h"

namespace vn {

namespace {

std::string lowercased(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A kernel return code in hexadecimal with its sign: -1 is "-1", not a two's-complement word.
std::string signedHex(std::int32_t code) {
  std::ostringstream text;
  const std::int64_t wide = code;
  text << (wide < 0 ? "-" : "") << std::hex << std::llabs(wide);
  return text.str();
}

std::string underlyingPrinted(const std::exception_ptr& underlying) {
  return underlying ? printedForm(underlying) : std::string("nil");
}

std::string casePrinted(const SimulatorHIDError::Case& value) {
  using E = SimulatorHIDError;
  return std::visit(
      Overloaded{
          [](const E::ClientClassUnavailable& c) {
            return "clientClassUnavailable(className: " + quoted(c.className) + ")";
          },
          [](const E::ClientCreationFailed& c) {
            return "clientCreationFailed(clientClass: " + quoted(c.clientClass) +
                   ", underlying: " + underlyingPrinted(c.underlying) + ")";
          },
          [](const E::PurpleWorkspacePortUnavailable& c) {
            return "purpleWorkspacePortUnavailable(underlying: " + underlyingPrinted(c.underlying) + ")";
          },
          [](const E::MachSendTimedOut& c) {
            return "machSendTimedOut(port: " + std::to_string(c.port) + ", timeoutMs: " + std::to_string(c.timeoutMs) +
                   ", detail: " + quoted(c.detail) + ")";
          },
          [](const E::MachSendFailed& c) {
            return "machSendFailed(port: " + std::to_string(c.port) + ", detail: " + quoted(c.detail) +
                   ", code: " + std::to_string(c.code) + ")";
          },
          [](const E::LegacyInputSuppressed& c) {
            return "legacyInputSuppressed(operation: " + quoted(c.operation) + ")";
          },
          [](const E::NotImplementedOnDTUHIDTransport& c) {
            return "notImplementedOnDTUHIDTransport(operation: " + quoted(c.operation) + ")";
          },
          [](const E::DTUHIDServiceUnavailable& c) {
            return "dtuhidServiceUnavailable(name: " + quoted(c.name) +
                   ", underlying: " + underlyingPrinted(c.underlying) + ")";
          },
          [](const E::DTUHIDServiceNotVended& c) { return "dtuhidServiceNotVended(name: " + quoted(c.name) + ")"; },
          [](const E::DTUHIDSimulatorNotBooted& c) {
            return "dtuhidSimulatorNotBooted(name: " + quoted(c.name) +
                   ", state: " + std::string(rawValue(stateString(c.state))) + ")";
          },
          [](const E::DTUHIDUnresponsive& c) {
            return "dtuhidUnresponsive(attempts: " + std::to_string(c.attempts) +
                   ", underlying: " + underlyingPrinted(c.underlying) + ")";
          },
          [](const E::DTUHIDConnectionInvalidated& c) {
            return "dtuhidConnectionInvalidated(name: " + quoted(c.name) +
                   (c.reason.empty() ? "" : ", reason: " + quoted(c.reason)) + ")";
          },
          [](const E::VendorReportUnserializable& c) {
            return "vendorReportUnserializable(source: " + quoted(c.source) + ")";
          },
          [](const E::ClientDisposed&) { return std::string("clientDisposed"); },
          [](const E::SimulatorKitUnavailable&) { return std::string("simulatorKitUnavailable"); },
          [](const E::DTUHIDXPCSymbolsUnavailable&) { return std::string("dtuhidXPCSymbolsUnavailable"); },
          [](const E::DTUHIDConnectionFailed&) { return std::string("dtuhidConnectionFailed"); },
          [](const E::TouchUnsupportedOnAppleTV&) { return std::string("touchUnsupportedOnAppleTV"); },
          [](const E::IndigoAcknowledgementTimedOut& c) {
            return "indigoAcknowledgementTimedOut(pending: " + std::to_string(c.pending) +
                   ", seconds: " + doubleDescription(c.seconds) + ")";
          },
          [](const E::IndigoMessageTooShort& c) {
            return "indigoMessageTooShort(builder: " + quoted(c.builder) + ", size: " + std::to_string(c.size) +
                   ", required: " + std::to_string(c.required) + ")";
          },
          [](const E::DeviceTypeUnavailable& c) { return "deviceTypeUnavailable(udid: " + quoted(c.udid) + ")"; },
          [](const E::DTUHIDWriteWithdrawn& c) {
            return "dtuhidWriteWithdrawn(name: " + quoted(c.name) + ", seconds: " + doubleDescription(c.seconds) + ")";
          },
          [](const E::GestureArgumentRefused& c) {
            return "gestureArgumentRefused(argument: " + quoted(c.argument) + ", reason: " + quoted(c.reason) + ")";
          },
      },
      value);
}

}  // namespace

std::string SimulatorHIDErrorCases::describe(const Case& value) {
  using E = SimulatorHIDError;
  return std::visit(
      Overloaded{
          [](const E::ClientClassUnavailable& c) { return "Could not look up class " + c.className; },
          [](const E::ClientCreationFailed& c) {
            return withUnderlyingError("Could not create instance of " + c.clientClass, c.underlying);
          },
          [](const E::PurpleWorkspacePortUnavailable&) {
            return std::string("Could not find PurpleWorkspacePort in simulator bootstrap namespace");
          },
          [](const E::MachSendTimedOut& c) {
            return "mach_msg to PurpleWorkspacePort " + std::to_string(c.port) + " timed out after " +
                   std::to_string(c.timeoutMs) +
                   " ms \u2014 receive queue full, SpringBoard is likely not draining HID events: " + c.detail;
          },
          [](const E::MachSendFailed& c) {
            return "mach_msg to PurpleWorkspacePort " + std::to_string(c.port) + " failed: " + c.detail + " (kr=0x" +
                   signedHex(c.code) + ")";
          },
          [](const E::LegacyInputSuppressed& c) {
            return c.operation +
                   " over Indigo is suppressed: CoreSimulator-1155.4 (Xcode 27) and later do not reliably deliver "
                   "legacy Indigo " +
                   lowercased(c.operation) +
                   " events. Use the DTUHID transport, which is the default on this CoreSimulator.";
          },
          [](const E::NotImplementedOnDTUHIDTransport& c) {
            return c.operation + " is not implemented on the DTUHID transport";
          },
          [](const E::DTUHIDServiceUnavailable& c) { return "Could not look up the dtuhidd service (" + c.name + ")"; },
          [](const E::DTUHIDServiceNotVended& c) {
            return "The simulator's runtime does not vend the dtuhidd service (" + c.name + ")";
          },
          [](const E::DTUHIDSimulatorNotBooted& c) {
            return "The simulator is " + std::string(rawValue(stateString(c.state))) +
                   ", not booted, so the dtuhidd service (" + c.name + ") cannot be looked up";
          },
          [](const E::DTUHIDUnresponsive& c) {
            std::string text = "dtuhidd did not answer a liveness probe in " + std::to_string(c.attempts) + " attempts";
            if (c.underlying) text += " (" + printedForm(c.underlying) + ")";
            return text +
                   " \u2014 the daemon is not running and launchd is not keeping it up, so every HID event sent to it "
                   "would be discarded without error";
          },
          [](const E::DTUHIDConnectionInvalidated& c) {
            return "The dtuhidd connection (" + c.name +
                   ") has been invalidated; events sent on it would be discarded" +
                   (c.reason.empty() ? "" : ": " + c.reason);
          },
          [](const E::VendorReportUnserializable& c) {
            return "Could not serialize the vendor-defined HID report for " + c.source;
          },
          [](const E::ClientDisposed&) {
            return std::string("Cannot Connect, HID client has already been disposed of");
          },
          [](const E::SimulatorKitUnavailable&) {
            return std::string("Could not open the SimulatorKit framework executable");
          },
          [](const E::DTUHIDXPCSymbolsUnavailable&) {
            return std::string(
                "Could not resolve the private _4sim XPC endpoint symbols required for the DTUHID "
                "transport");
          },
          [](const E::DTUHIDConnectionFailed&) {
            return std::string("Could not create the dtuhidd host XPC connection");
          },
          [](const E::TouchUnsupportedOnAppleTV&) {
            return std::string("Touch input is not supported on tvOS targets (no touchscreen)");
          },
          [](const E::IndigoAcknowledgementTimedOut& c) {
            return "The legacy HID client did not acknowledge " + std::to_string(c.pending) +
                   " Indigo message(s) within " + doubleDescription(c.seconds) + " seconds";
          },
          [](const E::IndigoMessageTooShort& c) {
            const std::string given =
                c.size == 0 ? std::string("no buffer") : "a buffer of " + std::to_string(c.size) + " bytes";
            return c.builder + " gave " + given + " where the Indigo message needs at least " +
                   std::to_string(c.required) + " bytes";
          },
          [](const E::DeviceTypeUnavailable& c) {
            return "The simulator " + c.udid + " reports no device type, so its main screen is unknown";
          },
          [](const E::GestureArgumentRefused& c) { return "The gesture's " + c.argument + " " + c.reason; },
          [](const E::DTUHIDWriteWithdrawn& c) {
            return "The dtuhidd service (" + c.name + ") took no event for " + doubleDescription(c.seconds) +
                   " seconds; this one was withdrawn unsent";
          },
      },
      value);
}

SimulatorHIDError::~SimulatorHIDError() = default;

SimulatorHIDError SimulatorHIDError::fromDTUHIDConnection(const SimulatorXPCConnectionError& error) {
  using Connector = SimulatorXPCConnectionError;
  return std::visit(
      Overloaded{
          [](const Connector::NotBooted& c) {
            return SimulatorHIDError(DTUHIDSimulatorNotBooted{c.service, c.state});
          },
          [&error](const Connector::LookupFailed& c) {
            if (error.isServiceUnsupported()) {
              return SimulatorHIDError(DTUHIDServiceNotVended{c.service});
            }
            return SimulatorHIDError(DTUHIDServiceUnavailable{c.service, error.underlying()});
          },
          [](const Connector::SymbolsUnavailable&) { return SimulatorHIDError(DTUHIDXPCSymbolsUnavailable{}); },
          [](const Connector::ConnectionFailed&) { return SimulatorHIDError(DTUHIDConnectionFailed{}); },
      },
      error.value());
}

std::string SimulatorHIDError::printedForm() const { return "SimulatorHIDError." + casePrinted(value()); }

std::string printedForm(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const SimulatorHIDError& hid) {
    return hid.printedForm();
  } catch (...) {
    return errorText(error);
  }
}

}  // namespace vn
