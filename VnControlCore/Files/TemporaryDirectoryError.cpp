/*
 * Words the failed creation; std::get without a check suffices because the variant has a single
 * case.
 */
#include "VnControlCore/Files/TemporaryDirectoryError.h"

#include "VnControlCore/Text/FileURL.h"

namespace vn {

std::string TemporaryDirectoryErrorCases::describe(const Case& errorCase) {
  return "Failed to create Temp Dir " +
         fileURLText(std::get<TemporaryDirectoryError::CreationFailed>(errorCase).directory);
}

}  // namespace vn
