// The failures of the one-level directory searches.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "VnControlCore/Errors/Error.h"

namespace vn {

struct StorageUtilsErrorCases {
  struct NotExactlyOneFileWithExtension {
    std::int64_t count;
    std::string fileExtension;
    std::filesystem::path url;
  };
  struct NotExactlyOneFile {
    std::vector<std::filesystem::path> found;
  };
  // The underlying error travels with the case but is not part of its text.
  struct DirectoryListFailed {
    std::filesystem::path directory;
    std::error_code underlying;
  };
  using Case = std::variant<NotExactlyOneFileWithExtension, NotExactlyOneFile, DirectoryListFailed>;

  static std::string describe(const Case& value);
};

class StorageUtilsError : public CaseError<StorageUtilsErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace vn
