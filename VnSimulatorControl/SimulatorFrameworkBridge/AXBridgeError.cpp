/*
 * Words each accessibility failure as one sentence that carries the details stored in its case.
 * The three cases in which the guest itself failed share a prefix and take the rest from
 * guestFailureDetail, which callers can also use alone to get the detail without the prefix. The
 * helpers at the top cover the optional parts, a missing pid or exit status, so that the sentence
 * still reads well.
 */
#include "VnSimulatorControl/SimulatorFrameworkBridge/AXBridgeError.h"

#include <cstdio>
#include <cstring>

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

namespace {

// The result is set into the middle of a sentence, hence a phrase in both cases: "with pid 42", or
// "at that point" when no process is known.
std::string whichApplication(const std::optional<std::int32_t>& pid) {
  return pid ? "with pid " + std::to_string(*pid) : "at that point";
}

// A signal wins over an exit code, and signal 0 counts as no signal. Signal 9 with code 0 reads
// "was killed by signal 9"; signal 0 with code 1 reads "exited with code 1".
std::string exitPhrase(const AXBridgeError::GuestDiedBeforeBinding& c) {
  if (c.signal && *c.signal != 0) return "was killed by signal " + std::to_string(*c.signal);
  if (c.exitCode) return "exited with code " + std::to_string(*c.exitCode);
  return "is gone, with no exit status recorded";
}

}  // namespace

std::string AXBridgeErrorCases::describe(const Case& value) {
  using E = AXBridgeError;
  return std::visit(
      Overloaded{
          [](const E::ReaderUnavailable& c) {
            return "The axbridge guest reader could not bind the simulator's accessibility runtime: " + c.reason;
          },
          [](const E::FrontmostUnresolved& c) {
            return "axbridge could not resolve the frontmost application using the " + std::string(rawValue(c.method)) +
                   " strategy: " + c.reason;
          },
          [](const E::ApplicationUnavailable& c) {
            return "The axbridge guest found no readable application " + whichApplication(c.pid);
          },
          [](const E::ApplicationNotResponding& c) {
            return "The application " + whichApplication(c.pid) +
                   " did not respond to an accessibility request before it timed out";
          },
          [](const E::AssertionFailed& c) { return "The axbridge guest refused the write: " + c.message; },
          [](const E::SocketPathTooLong& c) {
            // The size counts the path's bytes without a terminating NUL.
            return "The axbridge serve socket path is " + std::to_string(c.path.size()) + " bytes, over the " +
                   std::to_string(c.limit) + "-byte sockaddr_un limit, so no guest can be reached at it: " + c.path;
          },
          [](const E::GuestDiedBeforeBinding& c) {
            return "The axbridge guest (pid " + std::to_string(c.pid) + ") " + exitPhrase(c) +
                   " before binding its serve socket at " + c.path;
          },
          [&value](const E::GuestFailure&) { return "The axbridge guest failed: " + *guestFailureDetail(value); },
          [&value](const E::GuestSocketFailed&) { return "The axbridge guest failed: " + *guestFailureDetail(value); },
          [&value](const E::GuestSocketRefused&) { return "The axbridge guest failed: " + *guestFailureDetail(value); },
          [](const E::GuestNotAnswering& c) {
            // Even the largest finite double, 309 digits before the point, fits with its decimal,
            // the "s" and the NUL. A wait of 2 seconds prints as "2.0s".
            char text[400];
            std::snprintf(text, sizeof text, "%.1fs", c.after);
            return "The axbridge guest did not answer within " + std::string(text);
          },
          [](const E::BridgeUnavailable&) {
            return std::string(
                "The SimulatorFrameworkBridge guest binary was not found in the companion Resources directory");
          },
      },
      value);
}

std::optional<std::string> AXBridgeErrorCases::guestFailureDetail(const Case& value) {
  if (const auto* c = std::get_if<GuestFailure>(&value)) return c->message;
  // With ECONNRESET and "socket read failed" this gives the call that failed, a colon, and the
  // system's text for that errno.
  if (const auto* c = std::get_if<GuestSocketFailed>(&value)) return c->what + ": " + std::strerror(c->errorNumber);
  if (const auto* c = std::get_if<GuestSocketRefused>(&value)) return withUnderlyingError(c->what, c->underlying);
  // Null tells the caller that the failure is not one of the guest's three, not that a detail is
  // empty.
  return std::nullopt;
}

// Defined out of line so that, on ABIs with key functions, the vtable and type information are
// emitted in this one object file.
AXBridgeError::~AXBridgeError() = default;

}  // namespace vn
