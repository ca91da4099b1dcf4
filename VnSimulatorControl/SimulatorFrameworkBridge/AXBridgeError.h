// The errors of the accessibility road, from the guest's answers, the timed send and the
// transports that reach the guest.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"
#include "VnSimulatorBridgeProtocol/BridgeAXRequest.h"

namespace vn {

struct AXBridgeErrorCases {
  struct ReaderUnavailable {
    std::string reason;
  };
  struct FrontmostUnresolved {
    BridgeAXFrontmostMethod method;
    std::string reason;
  };
  struct ApplicationUnavailable {
    std::optional<std::int32_t> pid;
  };
  struct ApplicationNotResponding {
    std::optional<std::int32_t> pid;
  };
  struct AssertionFailed {
    std::string message;
  };
  struct SocketPathTooLong {
    std::string path;
    std::int64_t limit = 0;
  };
  struct GuestDiedBeforeBinding {
    std::int32_t pid = 0;
    std::optional<std::int64_t> signal;
    std::optional<std::int64_t> exitCode;
    std::string path;
  };
  struct GuestFailure {
    std::string message;
  };
  // A call on the guest's socket failed: `what` failed ("socket read failed") with errno `errorNumber`.
  struct GuestSocketFailed {
    std::string what;
    std::int32_t errorNumber = 0;
  };
  // The guest's socket refused a frame: `what` failed ("socket read failed") with `underlying`.
  struct GuestSocketRefused {
    std::string what;
    std::exception_ptr underlying;
  };
  struct GuestNotAnswering {
    double after = 0;
  };
  struct BridgeUnavailable {};
  using Case = std::variant<ReaderUnavailable, FrontmostUnresolved, ApplicationUnavailable, ApplicationNotResponding,
                            AssertionFailed, SocketPathTooLong, GuestDiedBeforeBinding, GuestFailure, GuestSocketFailed,
                            GuestSocketRefused, GuestNotAnswering, BridgeUnavailable>;

  static std::string describe(const Case& value);
  // What a failure of the guest says after "The axbridge guest failed: "; none for the other cases.
  static std::optional<std::string> guestFailureDetail(const Case& value);
};

class AXBridgeError : public CaseError<AXBridgeErrorCases> {
 public:
  using CaseError::CaseError;
  ~AXBridgeError() override;
};

}  // namespace vn
