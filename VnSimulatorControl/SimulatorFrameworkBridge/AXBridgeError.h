// The errors of the accessibility road, from the guest's answers, the timed send and the
// transports that reach the guest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"
#include "VnSimulatorBridgeProtocol/BridgeAXRequest.h"

namespace vn {

class AXBridgeError : public Error {
 public:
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
  struct GuestNotAnswering {
    double after = 0;
  };
  struct BridgeUnavailable {};
  using Case = std::variant<ReaderUnavailable, FrontmostUnresolved, ApplicationUnavailable, ApplicationNotResponding,
                            AssertionFailed, SocketPathTooLong, GuestDiedBeforeBinding, GuestFailure, GuestNotAnswering,
                            BridgeUnavailable>;

  explicit AXBridgeError(Case value);
  ~AXBridgeError() override;

  static AXBridgeError readerUnavailable(std::string reason);
  static AXBridgeError frontmostUnresolved(BridgeAXFrontmostMethod method, std::string reason);
  static AXBridgeError applicationUnavailable(std::optional<std::int32_t> pid);
  static AXBridgeError applicationNotResponding(std::optional<std::int32_t> pid);
  static AXBridgeError assertionFailed(std::string message);
  static AXBridgeError socketPathTooLong(std::string path, std::int64_t limit);
  static AXBridgeError guestDiedBeforeBinding(std::int32_t pid, std::optional<std::int64_t> signal,
                                              std::optional<std::int64_t> exitCode, std::string path);
  static AXBridgeError guestFailure(std::string message);
  static AXBridgeError guestNotAnswering(double after);
  static AXBridgeError bridgeUnavailable();

  const Case& value() const { return value_; }

 private:
  Case value_;
};

}  // namespace vn
