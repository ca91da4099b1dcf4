// The guest road's error: the guest ran and reported failure, the request did not complete, or
// there is no guest for the simulator.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"
#include "VnControlCore/IO/DataConsumer.h"

namespace vn {

struct SimulatorFrameworkBridgeErrorCases {
  struct CommandFailed {
    std::string command;
    std::int32_t exitCode = 0;
    std::string output;
  };
  // The request's road failed with `underlying`: a guest's failure is told by what the guest said.
  struct TransportFailed {
    std::string command;
    std::exception_ptr underlying;
  };
  struct BinaryMissing {};
  using Case = std::variant<CommandFailed, TransportFailed, BinaryMissing>;

  static std::string describe(const Case& value);
};

class SimulatorFrameworkBridgeError : public CaseError<SimulatorFrameworkBridgeErrorCases> {
 public:
  using CaseError::CaseError;
  // The condensed output of a failed run: stderr then stdout, each left out when empty or not
  // UTF-8, joined by a line feed; "no output" when nothing remains.
  static std::string failureDetails(ByteView stderr, ByteView stdout);
};

}  // namespace vn
