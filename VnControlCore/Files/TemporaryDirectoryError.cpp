#include "VnControlCore/Files/TemporaryDirectoryError.h"

#include "VnControlCore/Text/FileURL.h"

namespace vn {

namespace {

std::string describe(const TemporaryDirectoryError::Case& errorCase) {
  return "Failed to create Temp Dir " +
         fileURLText(std::get<TemporaryDirectoryError::CreationFailed>(errorCase).directory);
}

}  // namespace

TemporaryDirectoryError::TemporaryDirectoryError(Case errorCase)
    : Error(describe(errorCase)), case_(std::move(errorCase)) {}

TemporaryDirectoryError TemporaryDirectoryError::creationFailed(std::filesystem::path directory,
                                                                std::error_code underlying) {
  return TemporaryDirectoryError(CreationFailed{std::move(directory), underlying});
}

}  // namespace vn
