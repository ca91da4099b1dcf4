// The error of a program run inside a simulator that ended by a signal.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

class InSimulatorToolError : public Error {
 public:
  struct Signalled {
    std::string launchPath;
    std::int32_t signal = 0;
    std::string stderr;
    bool operator==(const Signalled&) const = default;
  };
  using Case = std::variant<Signalled>;

  explicit InSimulatorToolError(Case errorCase);
  // "<launch path> was killed by signal <n>: <standard error, trimmed>"
  static InSimulatorToolError signalled(std::string launchPath, std::int32_t signal, std::string stderr);

  const Case& value() const { return case_; }
  bool operator==(const InSimulatorToolError& other) const { return case_ == other.case_; }

 private:
  Case case_;
};

}  // namespace vn
