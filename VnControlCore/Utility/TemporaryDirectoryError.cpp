/*
 * Builds the error for a temporary directory that could not be created, pairing a structured case
 * with a readable text made from the same values.
 */
#include "VnControlCore/Utility/TemporaryDirectoryError.h"

#include "VnControlCore/Utility/FileURL.h"

namespace vn {

TemporaryDirectoryError::TemporaryDirectoryError(Case errorCase, std::string description)
    : Error(std::move(description)), case_(std::move(errorCase)) {}

TemporaryDirectoryError TemporaryDirectoryError::creationFailed(std::filesystem::path directory,
                                                                std::error_code underlying) {
  // The text is built before the directory is moved into the case.
  std::string description = "Failed to create Temp Dir " + fileURLText(directory);
  return TemporaryDirectoryError(CreationFailed{std::move(directory), underlying}, std::move(description));
}

}  // namespace vn
