// How starting or stopping a trace recording failed.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

struct XCTraceErrorCases {
  struct OutputDirectoryCreationFailed {
    // The error behind the failure, held as an exception_ptr so that its own type survives and it
    // can be rethrown.
    std::exception_ptr underlying;
  };
  struct RecordFailed {
    std::int32_t exitCode = 0;
  };
  struct XctraceMissing {
    std::string path;
  };
  // Raised when the target has a custom device set but the configuration carries no shim.
  struct ShimMissing {};
  using Case = std::variant<OutputDirectoryCreationFailed, RecordFailed, XctraceMissing, ShimMissing>;

  static std::string describe(const Case& value);
};

class XCTraceError : public CaseError<XCTraceErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace vn
