// The guest road's error: the guest ran and reported failure, the request did not complete, or
// there is no guest for the simulator.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"
#include "VnControlCore/IO/DataConsumer.h"

namespace vn {

class SimulatorFrameworkBridgeError : public Error {
 public:
  struct CommandFailed {
    std::string command;
    std::int32_t exitCode = 0;
    std::string output;
  };
  struct TransportFailed {
    std::string command;
    std::string reason;
  };
  struct BinaryMissing {};
  using Case = std::variant<CommandFailed, TransportFailed, BinaryMissing>;

  explicit SimulatorFrameworkBridgeError(Case value);

  static SimulatorFrameworkBridgeError commandFailed(std::string command, std::int32_t exitCode, std::string output);
  static SimulatorFrameworkBridgeError transportFailed(std::string command, std::string reason);
  static SimulatorFrameworkBridgeError binaryMissing();

  // The condensed output of a failed run: stderr then stdout, each left out when empty or not
  // UTF-8, joined by a line feed; "no output" when nothing remains.
  static std::string failureDetails(ByteView stderr, ByteView stdout);

  const Case& value() const { return value_; }

 private:
  Case value_;
};

}  // namespace vn
