/*
 * Builds the errors for file lookups that find the wrong number of files or cannot list a
 * directory, with paths shown as file URLs in the sentence and kept as paths in the case.
 */
#include "VnControlCore/Utility/StorageUtilsError.h"

#include "VnControlCore/Utility/CollectionInformation.h"
#include "VnControlCore/Utility/FileURL.h"

namespace vn {

StorageUtilsError::StorageUtilsError(Case errorCase, std::string description)
    : Error(std::move(description)), case_(std::move(errorCase)) {}

StorageUtilsError StorageUtilsError::notExactlyOneFileWithExtension(std::int64_t count, std::string fileExtension,
                                                                    std::filesystem::path url) {
  // The dot is added here, so fileExtension comes without one: 2 and "app" give "2 files with
  // extension .app in" and the URL.
  std::string description = std::to_string(count) + " files with extension ." + fileExtension + " in " + fileURLText(url);
  return StorageUtilsError(NotExactlyOneFileWithExtension{count, std::move(fileExtension), std::move(url)},
                           std::move(description));
}

StorageUtilsError StorageUtilsError::notExactlyOneFile(std::vector<std::filesystem::path> found) {
  std::vector<std::string> texts;
  for (const auto& url : found) texts.push_back(fileURLText(url));
  // Count and list both come from found, so they agree, and must be read before it is moved; an
  // empty list reads as "found 0".
  std::string description = "Expected one top level file, found " + std::to_string(found.size()) + ": " +
                            CollectionInformation::oneLineDescription(texts);
  return StorageUtilsError(NotExactlyOneFile{std::move(found)}, std::move(description));
}

StorageUtilsError StorageUtilsError::directoryListFailed(std::filesystem::path directory, std::error_code underlying) {
  // The sentence leaves out the underlying code, which a handler finds in the case.
  std::string description = "Failed to list files in directory " + fileURLText(directory);
  return StorageUtilsError(DirectoryListFailed{std::move(directory), underlying}, std::move(description));
}

}  // namespace vn
