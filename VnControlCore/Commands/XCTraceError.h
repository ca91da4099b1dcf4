// How starting or stopping a trace recording failed.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

class XCTraceError : public Error {
 public:
  struct OutputDirectoryCreationFailed {};
  struct RecordFailed {
    std::int32_t exitCode = 0;
  };
  struct XctraceMissing {
    std::string path;
  };
  struct ShimMissing {};
  using Case = std::variant<OutputDirectoryCreationFailed, RecordFailed, XctraceMissing, ShimMissing>;

  explicit XCTraceError(Case errorCase, std::exception_ptr underlying = nullptr);
  static XCTraceError outputDirectoryCreationFailed(std::exception_ptr underlying) {
    return XCTraceError(OutputDirectoryCreationFailed{}, std::move(underlying));
  }
  static XCTraceError recordFailed(std::int32_t exitCode) { return XCTraceError(RecordFailed{exitCode}); }
  static XCTraceError xctraceMissing(std::string path) { return XCTraceError(XctraceMissing{std::move(path)}); }
  static XCTraceError shimMissing() { return XCTraceError(ShimMissing{}); }

  const Case& value() const { return case_; }

 private:
  Case case_;
};

}  // namespace vn
