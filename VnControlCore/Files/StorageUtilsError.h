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

class StorageUtilsError : public Error {
 public:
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

  explicit StorageUtilsError(Case errorCase);

  static StorageUtilsError notExactlyOneFileWithExtension(std::int64_t count, std::string fileExtension,
                                                          std::filesystem::path url);
  static StorageUtilsError notExactlyOneFile(std::vector<std::filesystem::path> found);
  static StorageUtilsError directoryListFailed(std::filesystem::path directory, std::error_code underlying);

  const Case& value() const { return case_; }

 private:
  Case case_;
};

}  // namespace vn
