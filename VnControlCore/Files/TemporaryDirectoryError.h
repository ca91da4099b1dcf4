// The failure of making a scratch directory.
#pragma once

#include <filesystem>
#include <system_error>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

struct TemporaryDirectoryErrorCases {
  // The underlying error travels with the case but is not part of its text.
  struct CreationFailed {
    std::filesystem::path directory;
    std::error_code underlying;
  };
  using Case = std::variant<CreationFailed>;

  static std::string describe(const Case& value);
};

class TemporaryDirectoryError : public CaseError<TemporaryDirectoryErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace vn
