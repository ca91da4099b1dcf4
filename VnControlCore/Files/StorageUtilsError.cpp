/*
 * Turns each failure of the directory searches into one line of message text by visiting the case
 * variant. A case added to the variant needs its own lambda here, or the visit no longer compiles.
 */
#include "VnControlCore/Files/StorageUtilsError.h"

#include "VnControlCore/Errors/Overloaded.h"
#include "VnControlCore/Text/CollectionInformation.h"
#include "VnControlCore/Text/FileURL.h"

namespace vn {

std::string StorageUtilsErrorCases::describe(const Case& errorCase) {
  return std::visit(Overloaded{
                        [](const StorageUtilsError::NotExactlyOneFileWithExtension& c) {
                          // The dot is added here, so the extension is stored without one: count 2
                          // and extension img give "2 files with extension .img in" and then the
                          // location.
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

}  // namespace vn
