#include "VnControlCore/Files/StorageUtilsError.h"

#include "VnControlCore/Errors/Overloaded.h"
#include "VnControlCore/Text/CollectionInformation.h"
#include "VnControlCore/Text/FileURL.h"

namespace vn {

namespace {

std::string describe(const StorageUtilsError::Case& errorCase) {
  return std::visit(Overloaded{
                        [](const StorageUtilsError::NotExactlyOneFileWithExtension& c) {
                          return std::to_string(c.count) + " files with extension ." + c.fileExtension + " in " +
                                 fileURLText(c.url);
                        },
                        [](const StorageUtilsError::NotExactlyOneFile& c) {
                          std::vector<std::string> texts;
                          for (const auto& url : c.found) texts.push_back(fileURLText(url));
                          return "Expected one top level file, found " + std::to_string(c.found.size()) + ": " +
                                 CollectionInformation::oneLineDescription(texts);
                        },
                        [](const StorageUtilsError::DirectoryListFailed& c) {
                          return "Failed to list files in directory " + fileURLText(c.directory);
                        },
                    },
                    errorCase);
}

}  // namespace

StorageUtilsError::StorageUtilsError(Case errorCase) : Error(describe(errorCase)), case_(std::move(errorCase)) {}

StorageUtilsError StorageUtilsError::notExactlyOneFileWithExtension(std::int64_t count, std::string fileExtension,
                                                                    std::filesystem::path url) {
  return StorageUtilsError(NotExactlyOneFileWithExtension{count, std::move(fileExtension), std::move(url)});
}

StorageUtilsError StorageUtilsError::notExactlyOneFile(std::vector<std::filesystem::path> found) {
  return StorageUtilsError(NotExactlyOneFile{std::move(found)});
}

StorageUtilsError StorageUtilsError::directoryListFailed(std::filesystem::path directory, std::error_code underlying) {
  return StorageUtilsError(DirectoryListFailed{std::move(directory), underlying});
}

}  // namespace vn
