// The one error type of HID input: every transport, the DTUHID connection and the gesture builders
// report their failures with it.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"
#include "VnControlCore/Management/TargetState.h"

namespace vn {

class SimulatorXPCConnectionError;

struct SimulatorHIDErrorCases {
  struct ClientClassUnavailable {
    std::string className;
  };
  struct ClientCreationFailed {
    std::string clientClass;
    std::exception_ptr underlying;
  };
  struct PurpleWorkspacePortUnavailable {
    std::exception_ptr underlying;  // not shown
  };
  struct MachSendTimedOut {
    std::uint32_t port = 0;
    std::uint32_t timeoutMs = 0;
    std::string detail;
  };
  struct MachSendFailed {
    std::uint32_t port = 0;
    std::string detail;
    std::int32_t code = 0;
  };
  struct LegacyInputSuppressed {
    std::string operation;
  };
  struct NotImplementedOnDTUHIDTransport {
    std::string operation;
  };
  struct DTUHIDServiceUnavailable {
    std::string name;
    std::exception_ptr underlying;  // not shown
  };
  struct DTUHIDServiceNotVended {
    std::string name;
  };
  struct DTUHIDSimulatorNotBooted {
    std::string name;
    TargetState state = TargetState::unknown;
  };
  struct DTUHIDUnresponsive {
    std::int64_t attempts = 0;
    std::exception_ptr underlying;  // shown in its printed form
  };
  struct DTUHIDConnectionInvalidated {
    std::string name;
    std::string reason;  // what the service or the connection said, when it said anything
  };
  // The service took nothing for the connection's send limit: the event was withdrawn unsent.
  struct DTUHIDWriteWithdrawn {
    std::string name;
    double seconds = 0;
  };
  struct VendorReportUnserializable {
    std::string source;
  };
  struct ClientDisposed {};
  struct SimulatorKitUnavailable {};
  struct DTUHIDXPCSymbolsUnavailable {};
  struct DTUHIDConnectionFailed {};
  struct TouchUnsupportedOnAppleTV {};
  // SimulatorKit did not settle every Indigo message within the wait's limit.
  struct IndigoAcknowledgementTimedOut {
    std::int64_t pending = 0;
    double seconds = 0;
  };
  // A SimulatorKit builder gave no buffer, or one too short for the bytes read and written in it.
  struct IndigoMessageTooShort {
    std::string builder;
    std::size_t size = 0;
    std::size_t required = 0;
  };
  // A simulator whose device reports no device type: its main screen is unknown.
  struct DeviceTypeUnavailable {
    std::string udid;
  };
  // A gesture builder's argument that would make no gesture or an unbounded one.
  struct GestureArgumentRefused {
    std::string argument;
    std::string reason;
  };
  using Case =
      std::variant<ClientClassUnavailable, ClientCreationFailed, PurpleWorkspacePortUnavailable, MachSendTimedOut,
                   MachSendFailed, LegacyInputSuppressed, NotImplementedOnDTUHIDTransport, DTUHIDServiceUnavailable,
                   DTUHIDServiceNotVended, DTUHIDSimulatorNotBooted, DTUHIDUnresponsive, DTUHIDConnectionInvalidated,
                   VendorReportUnserializable, ClientDisposed, SimulatorKitUnavailable, DTUHIDXPCSymbolsUnavailable,
                   DTUHIDConnectionFailed, TouchUnsupportedOnAppleTV, IndigoAcknowledgementTimedOut,
                   IndigoMessageTooShort, DeviceTypeUnavailable, GestureArgumentRefused, DTUHIDWriteWithdrawn>;

  static std::string describe(const Case& value);
};

class SimulatorHIDError : public CaseError<SimulatorHIDErrorCases> {
 public:
  using CaseError::CaseError;
  ~SimulatorHIDError() override;

  // The DTUHID connection's reading of a failed service lookup.
  static SimulatorHIDError fromDTUHIDConnection(const SimulatorXPCConnectionError& error);

  // The case's name and payload, as the debugging form of the error ("dtuhidServiceNotVended(name:
  // "...")"); underlying errors in their own printed form.
  std::string printedForm() const;
};

// The debugging form of any error: a HID error's printedForm(), else its text.
std::string printedForm(const std::exception_ptr& error);

}  // namespace vn
