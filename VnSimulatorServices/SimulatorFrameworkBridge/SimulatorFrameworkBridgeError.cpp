/*
 * Turns the cases of the guest road's error into readable text. describe() picks the sentence for
 * the case held, unwrapping a stored transport exception to find what the guest itself said, and
 * failureDetails() condenses a run's two output streams into the text that a failed command
 * carries.
 */
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeError.h"

#include "VnControlCore/Text/UnicodeText.h"
#include "VnSimulatorControl/SimulatorFrameworkBridge/AXBridgeError.h"

namespace vn {
namespace {

std::string_view textOf(ByteView bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

std::string transportFailureText(const std::exception_ptr& failure) {
  try {
    // A null pointer skips the rethrow and goes straight to errorText(), as does an AXBridgeError
    // that yields no guest detail.
    if (failure) std::rethrow_exception(failure);
  } catch (const AXBridgeError& error) {
    if (auto detail = AXBridgeError::guestFailureDetail(error.value())) return *detail;
  } catch (...) {
  }
  return errorText(failure);
}

}  // namespace

std::string SimulatorFrameworkBridgeErrorCases::describe(const Case& value) {
  using E = SimulatorFrameworkBridgeError;
  if (const auto* c = std::get_if<E::CommandFailed>(&value)) {
    return "SimulatorFrameworkBridge " + c->command + " failed with exit code " + std::to_string(c->exitCode) + ": " +
           (c->output.empty() ? std::string("no output") : c->output);
  }
  if (const auto* c = std::get_if<E::TransportFailed>(&value)) {
    return "SimulatorFrameworkBridge " + c->command + " did not complete: " + transportFailureText(c->underlying);
  }
  return "SimulatorFrameworkBridge binary not found in the companion Resources directory";
}

std::string SimulatorFrameworkBridgeError::failureDetails(ByteView stderr, ByteView stdout) {
  std::string details;
  for (const auto stream : {textOf(stderr), textOf(stdout)}) {
    // A stream with a single invalid byte is left out whole. With stderr "a" and stdout "b" the
    // result is "a\nb"; with stdout empty it is "a", without a trailing line feed.
    if (stream.empty() || !isValidUTF8(stream)) continue;
    if (!details.empty()) details += "\n";
    details += stream;
  }
  return details.empty() ? "no output" : details;
}

}  // namespace vn
