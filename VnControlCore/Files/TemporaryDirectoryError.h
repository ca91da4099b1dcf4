// The failure of making a scratch directory.
#pragma once

#include <filesystem>
#include <system_error>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

class TemporaryDirectoryError : public Error {
 public:
  // The underlying error travels with the case but is not part of its text.
  struct CreationFailed {
    std::filesystem::path directory;
    std::error_code underlying;
  };
  using Case = std::variant<CreationFailed>;

  explicit TemporaryDirectoryError(Case errorCase);

  static TemporaryDirectoryError creationFailed(std::filesystem::path directory, std::error_code underlying);
  const Case& value() const { return case_; }

 private:
  Case case_;
};

}  // namespace vn
