// The failures of asking a simulator's launchd about its services.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "VnControlCore/Errors/Error.h"

namespace vn {

struct SimulatorLaunchCtlErrorCases {
  struct SearchPatternConstructionFailed {
    std::int32_t processIdentifier = 0;
  };
  struct NoMatchingProcesses {
    std::string pattern;
  };
  struct MultipleMatchingProcesses {
    std::string pattern;
    std::map<std::string, std::int32_t> matches;
  };
  struct InsufficientOutput {
    std::string output;
  };
  // The underlying error travels with the value; the text leaves it out.
  struct StopFailed {
    std::string serviceName;
    std::exception_ptr underlying;
  };
  struct StartFailed {
    std::string serviceName;
    std::exception_ptr underlying;
  };
  struct MalformedListLine {
    std::vector<std::string> words;
  };
  struct InvalidProcessIdentifier {
    std::string word;
    std::vector<std::string> words;
  };
  struct CommandFailed {
    std::vector<std::string> arguments;
    std::int32_t exitCode = 0;
    std::string stderr;
  };
  // The pattern's search of a listed line stopped at its limits, so whether it matches is unknown.
  struct SearchCutShort {
    std::string pattern;
    std::string line;
  };
  using Case =
      std::variant<SearchPatternConstructionFailed, NoMatchingProcesses, MultipleMatchingProcesses, InsufficientOutput,
                   StopFailed, StartFailed, MalformedListLine, InvalidProcessIdentifier, CommandFailed, SearchCutShort>;

  static std::string describe(const Case& value);
};

class SimulatorLaunchCtlError : public CaseError<SimulatorLaunchCtlErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace vn
