// The texts of the HID errors and the reading of a failed service lookup.
#include <gtest/gtest.h>

#include "VnSimulatorControl/HID/SimulatorHIDError.h"
#include "VnSimulatorControl/XPC/SimulatorXPCConnectionError.h"

namespace {

using namespace vn;
using E = SimulatorHIDError;

TEST(SimulatorHIDError, EachCaseSaysItsSentence) {
  const std::string dtuhid = "com.apple.coredevice.feature.remote.hid.digitizer";
  auto underlying = std::make_exception_ptr(E::dtuhidServiceNotVended("svc"));
  const std::pair<E, std::string> cases[] = {
      {E::clientClassUnavailable("SimulatorKit.SimDeviceLegacyHIDClient"),
       "Could not look up class SimulatorKit.SimDeviceLegacyHIDClient"},
      {E::clientCreationFailed("K", nullptr), "Could not create instance of K"},
      {E::clientCreationFailed("K", std::make_exception_ptr(E::clientDisposed())),
       "Could not create instance of K: Cannot Connect, HID client has already been disposed of"},
      {E::purpleWorkspacePortUnavailable(underlying),
       "Could not find PurpleWorkspacePort in simulator bootstrap namespace"},
      {E::machSendTimedOut(7, 2000, "timed out"),
       "mach_msg to PurpleWorkspacePort 7 timed out after 2000 ms \u2014 receive queue full, SpringBoard is likely "
       "not draining HID events: timed out"},
      {E::machSendFailed(7, "x", 16), "mach_msg to PurpleWorkspacePort 7 failed: x (kr=0x10)"},
      {E::machSendFailed(7, "x", -1), "mach_msg to PurpleWorkspacePort 7 failed: x (kr=0x-1)"},
      {E::legacyInputSuppressed("Touch"),
       "Touch over Indigo is suppressed: CoreSimulator-1155.4 (Xcode 27) and later do not reliably deliver legacy "
       "Indigo touch events. Use the DTUHID transport, which is the default on this CoreSimulator."},
      {E::notImplementedOnDTUHIDTransport("trackpad pan"), "trackpad pan is not implemented on the DTUHID transport"},
      {E::dtuhidServiceUnavailable(dtuhid, underlying), "Could not look up the dtuhidd service (" + dtuhid + ")"},
      {E::dtuhidServiceNotVended(dtuhid), "The simulator's runtime does not vend the dtuhidd service (" + dtuhid + ")"},
      {E::dtuhidSimulatorNotBooted(dtuhid, TargetState::shuttingDown),
       "The simulator is Shutting Down, not booted, so the dtuhidd service (" + dtuhid + ") cannot be looked up"},
      {E::dtuhidUnresponsive(5, nullptr),
       "dtuhidd did not answer a liveness probe in 5 attempts \u2014 the daemon is not running and launchd is not "
       "keeping it up, so every HID event sent to it would be discarded without error"},
      {E::dtuhidUnresponsive(5, std::make_exception_ptr(E::machSendFailed(3, "d", 16))),
       "dtuhidd did not answer a liveness probe in 5 attempts (SimulatorHIDError.machSendFailed(port: 3, detail: "
       "\"d\", code: 16)) \u2014 the daemon is not running and launchd is not keeping it up, so every HID event sent "
       "to it would be discarded without error"},
      {E::dtuhidConnectionInvalidated(dtuhid),
       "The dtuhidd connection (" + dtuhid + ") has been invalidated; events sent on it would be discarded"},
      {E::vendorReportUnserializable("orientation-picker-control"),
       "Could not serialize the vendor-defined HID report for orientation-picker-control"},
      {E::clientDisposed(), "Cannot Connect, HID client has already been disposed of"},
      {E::simulatorKitUnavailable(), "Could not open the SimulatorKit framework executable"},
      {E::dtuhidXPCSymbolsUnavailable(),
       "Could not resolve the private _4sim XPC endpoint symbols required for the DTUHID transport"},
      {E::dtuhidConnectionFailed(), "Could not create the dtuhidd host XPC connection"},
      {E::touchUnsupportedOnAppleTV(), "Touch input is not supported on tvOS targets (no touchscreen)"},
      {E::indigoAcknowledgementTimedOut(2, 10),
       "The legacy HID client did not acknowledge 2 Indigo message(s) within 10.0 seconds"},
      {E::indigoMessageTooShort("IndigoHIDMessageForMouseNSEvent", 100, 160),
       "IndigoHIDMessageForMouseNSEvent gave a buffer of 100 bytes where the Indigo message needs at least 160 bytes"},
      {E::indigoMessageTooShort("IndigoHIDMessageForButton", 0, 1),
       "IndigoHIDMessageForButton gave no buffer where the Indigo message needs at least 1 bytes"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.description(), text);
}

TEST(SimulatorHIDError, AFailedLookupBecomesTheDTUHIDCaseItNames) {
  const std::string service = "svc";
  auto simError = [](std::int64_t code, std::string domain = "com.apple.CoreSimulator.SimError") {
    return std::make_shared<vnp::fnd::Error>(std::move(domain), code);
  };
  struct Case {
    SimulatorXPCConnectionError connector;
    std::string printed;
  };
  const Case cases[] = {
      {SimulatorXPCConnectionError::notBooted(service, TargetState::booting),
       "SimulatorHIDError.dtuhidSimulatorNotBooted(name: \"svc\", state: Booting)"},
      {SimulatorXPCConnectionError::lookupFailed(service, simError(405)),
       "SimulatorHIDError.dtuhidServiceNotVended(name: \"svc\")"},
      {SimulatorXPCConnectionError::lookupFailed(service, simError(405, "other.domain")),
       "SimulatorHIDError.dtuhidServiceUnavailable(name: \"svc\", underlying: "},
      {SimulatorXPCConnectionError::lookupFailed(service, nullptr),
       "SimulatorHIDError.dtuhidServiceUnavailable(name: \"svc\", underlying: nil)"},
      {SimulatorXPCConnectionError::symbolsUnavailable(), "SimulatorHIDError.dtuhidXPCSymbolsUnavailable"},
      {SimulatorXPCConnectionError::connectionFailed(), "SimulatorHIDError.dtuhidConnectionFailed"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(E::fromDTUHIDConnection(c.connector).printedForm().starts_with(c.printed))
        << E::fromDTUHIDConnection(c.connector).printedForm();
  }
}

}  // namespace
