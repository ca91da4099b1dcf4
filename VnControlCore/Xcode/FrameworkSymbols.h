// Looking up C functions and data that a loaded framework exports.
#pragma once

#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

struct FrameworkSymbolErrorCases {
  struct MissingSymbol {
    std::string symbolName;
    std::string reason;
  };
  using Case = std::variant<MissingSymbol>;

  static std::string describe(const Case& value);
};

class FrameworkSymbolError : public CaseError<FrameworkSymbolErrorCases> {
 public:
  using CaseError::CaseError;
};

// The address of a symbol the framework must export. A missing one (or no handle at all) fails
// with FrameworkSymbolError, so no caller ever calls through a null address.
void* symbolFromHandle(void* handle, const std::string& symbolName);
// The address of a symbol the framework may export; null when it does not (or without a handle).
void* symbolFromHandleIfPresent(void* handle, const std::string& symbolName);

}  // namespace vn
