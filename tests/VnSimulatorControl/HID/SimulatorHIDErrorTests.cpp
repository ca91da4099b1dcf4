// The texts of the HID errors and the reading of a failed service lookup.
#include <gtest/gtest.h>

#include "VnSimulatorControl/HID/SimulatorHIDError.h"
#include "VnSimulatorControl/XPC/SimulatorXPCConnectionError.h"

namespace {

using namespace vn;
using E = SimulatorHIDError;

// Each row pairs one built error with the exact text that description() must give, so a change of
// wording, number format or punctuation shows up here. Cases that appear in more than one row have
// their branches pinned down, such as an absent or a present underlying error.
TEST(SimulatorHIDError, EachCaseSaysItsSentence) {
  // The name is spliced into the expected texts, which shows that the messages print the name held
  // in the error and not a fixed one.
  const std::string dtuhid = "com.apple.coredevice.feature.remote.hid.digitizer";
  auto underlying = std::make_exception_ptr(E(E::DTUHIDServiceNotVended{"svc"}));
  // Underlying errors are treated differently by case. ClientCreationFailed appends the inner
  // description after a colon, and nothing when the pointer is null; DTUHIDUnresponsive puts the
  // inner printed form in parentheses; PurpleWorkspacePortUnavailable and DTUHIDServiceUnavailable
  // leave it out of the sentence. Numbers have rules too: code 16 reads kr=0x10, while -1 keeps
  // its sign after the prefix as 0x-1, a limit of 10 seconds reads 10.0, and a buffer of 0 bytes
  // becomes "no buffer".
  const std::pair<E, std::string> cases[] = {
      {E(E::ClientClassUnavailable{"SimulatorKit.SimDeviceLegacyHIDClient"}),
       "Could not look up class SimulatorKit.SimDeviceLegacyHIDClient"},
      {E(E::ClientCreationFailed{"K", nullptr}), "Could not create instance of K"},
      {E(E::ClientCreationFailed{"K", std::make_exception_ptr(E(E::ClientDisposed{}))}),
       "Could not create instance of K: Cannot Connect, HID client has already been disposed of"},
      {E(E::PurpleWorkspacePortUnavailable{underlying}),
       "Could not find PurpleWorkspacePort in simulator bootstrap namespace"},
      {E(E::MachSendTimedOut{7, 2000, "timed out"}),
       "mach_msg to PurpleWorkspacePort 7 timed out after 2000 ms \u2014 receive queue full, SpringBoard is likely "
       "not draining HID events: timed out"},
      {E(E::MachSendFailed{7, "x", 16}), "mach_msg to PurpleWorkspacePort 7 failed: x (kr=0x10)"},
      {E(E::MachSendFailed{7, "x", -1}), "mach_msg to PurpleWorkspacePort 7 failed: x (kr=0x-1)"},
      {E(E::LegacyInputSuppressed{"Touch"}),
       "Touch over Indigo is suppressed: CoreSimulator-1155.4 (Xcode 27) and later do not reliably deliver legacy "
       "Indigo touch events. Use the DTUHID transport, which is the default on this CoreSimulator."},
      {E(E::NotImplementedOnDTUHIDTransport{"trackpad pan"}),
       "trackpad pan is not implemented on the DTUHID transport"},
      {E(E::DTUHIDServiceUnavailable{dtuhid, underlying}), "Could not look up the dtuhidd service (" + dtuhid + ")"},
      {E(E::DTUHIDServiceNotVended{dtuhid}),
       "The simulator's runtime does not vend the dtuhidd service (" + dtuhid + ")"},
      {E(E::DTUHIDSimulatorNotBooted{dtuhid, TargetState::shuttingDown}),
       "The simulator is Shutting Down, not booted, so the dtuhidd service (" + dtuhid + ") cannot be looked up"},
      {E(E::DTUHIDUnresponsive{5, nullptr}),
       "dtuhidd did not answer a liveness probe in 5 attempts \u2014 the daemon is not running and launchd is not "
       "keeping it up, so every HID event sent to it would be discarded without error"},
      {E(E::DTUHIDUnresponsive{5, std::make_exception_ptr(E(E::MachSendFailed{3, "d", 16}))}),
       "dtuhidd did not answer a liveness probe in 5 attempts (SimulatorHIDError.machSendFailed(port: 3, detail: "
       "\"d\", code: 16)) \u2014 the daemon is not running and launchd is not keeping it up, so every HID event sent "
       "to it would be discarded without error"},
      {E(E::DTUHIDConnectionInvalidated{dtuhid, ""}),
       "The dtuhidd connection (" + dtuhid + ") has been invalidated; events sent on it would be discarded"},
      {E(E::DTUHIDConnectionInvalidated{dtuhid, "The service dropped it"}),
       "The dtuhidd connection (" + dtuhid +
           ") has been invalidated; events sent on it would be discarded: The service dropped it"},
      {E(E::DTUHIDWriteWithdrawn{dtuhid, 10}),
       "The dtuhidd service (" + dtuhid + ") took no event for 10.0 seconds; this one was withdrawn unsent"},
      {E(E::VendorReportUnserializable{"orientation-picker-control"}),
       "Could not serialize the vendor-defined HID report for orientation-picker-control"},
      {E(E::ClientDisposed{}), "Cannot Connect, HID client has already been disposed of"},
      {E(E::SimulatorKitUnavailable{}), "Could not open the SimulatorKit framework executable"},
      {E(E::DTUHIDXPCSymbolsUnavailable{}),
       "Could not resolve the private _4sim XPC endpoint symbols required for the DTUHID transport"},
      {E(E::DTUHIDConnectionFailed{}), "Could not create the dtuhidd host XPC connection"},
      {E(E::TouchUnsupportedOnAppleTV{}), "Touch input is not supported on tvOS targets (no touchscreen)"},
      {E(E::IndigoAcknowledgementTimedOut{2, 10}),
       "The legacy HID client did not acknowledge 2 Indigo message(s) within 10.0 seconds"},
      {E(E::IndigoMessageTooShort{"IndigoHIDMessageForMouseNSEvent", 100, 160}),
       "IndigoHIDMessageForMouseNSEvent gave a buffer of 100 bytes where the Indigo message needs at least 160 bytes"},
      {E(E::IndigoMessageTooShort{"IndigoHIDMessageForButton", 0, 1}),
       "IndigoHIDMessageForButton gave no buffer where the Indigo message needs at least 1 bytes"},
  };
  // The expectation is non-fatal, so one wrong sentence does not hide the rows after it.
  for (const auto& [error, text] : cases) EXPECT_EQ(error.description(), text);
}

// fromDTUHIDConnection turns the connector's error into the matching HID error. printedForm() is
// compared because it shows both the chosen case and the fields carried over, here the service
// name and the simulator's state.
TEST(SimulatorHIDError, AFailedLookupBecomesTheDTUHIDCaseItNames) {
  const std::string service = "svc";
  // The domain matters as much as the code. Error 405 in the default domain means the service is
  // not vended, whereas 405 from other.domain, or no error at all, gives the general
  // dtuhidServiceUnavailable.
  auto simError = [](std::int64_t code, std::string domain = "com.apple.CoreSimulator.SimError") {
    return std::make_shared<vnp::fnd::Error>(std::move(domain), code);
  };
  struct Case {
    SimulatorXPCConnectionError connector;
    // Held as a prefix of the printed form, since the row for other.domain stops at "underlying: "
    // and leaves the text of the inner error open.
    std::string printed;
  };
  const Case cases[] = {
      {SimulatorXPCConnectionError(SimulatorXPCConnectionError::NotBooted{service, TargetState::booting}),
       "SimulatorHIDError.dtuhidSimulatorNotBooted(name: \"svc\", state: Booting)"},
      {SimulatorXPCConnectionError(SimulatorXPCConnectionError::LookupFailed{service, simError(405)}),
       "SimulatorHIDError.dtuhidServiceNotVended(name: \"svc\")"},
      {SimulatorXPCConnectionError(SimulatorXPCConnectionError::LookupFailed{service, simError(405, "other.domain")}),
       "SimulatorHIDError.dtuhidServiceUnavailable(name: \"svc\", underlying: "},
      {SimulatorXPCConnectionError(SimulatorXPCConnectionError::LookupFailed{service, nullptr}),
       "SimulatorHIDError.dtuhidServiceUnavailable(name: \"svc\", underlying: nil)"},
      {SimulatorXPCConnectionError(SimulatorXPCConnectionError::SymbolsUnavailable{}),
       "SimulatorHIDError.dtuhidXPCSymbolsUnavailable"},
      {SimulatorXPCConnectionError(SimulatorXPCConnectionError::ConnectionFailed{}),
       "SimulatorHIDError.dtuhidConnectionFailed"},
  };
  for (const auto& c : cases) {
    // starts_with also passes when more text follows, so the rows that end in a closing
    // parenthesis are the tighter ones. The conversion runs again for the failure message, to show
    // the whole form.
    EXPECT_TRUE(E::fromDTUHIDConnection(c.connector).printedForm().starts_with(c.printed))
        << E::fromDTUHIDConnection(c.connector).printedForm();
  }
}

}  // namespace
