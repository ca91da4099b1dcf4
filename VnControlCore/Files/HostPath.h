// The one spelling of a host path that every process reads as the same item.
#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

struct HostPathErrorCases {
  struct WorkingDirectoryUnavailable {
    std::string path;
    std::error_code underlying;
  };
  using Case = std::variant<WorkingDirectoryUnavailable>;

  static std::string describe(const Case& value);
};

class HostPathError : public CaseError<HostPathErrorCases> {
 public:
  using CaseError::CaseError;
};

// The path made absolute against this process's working directory, a platform path placed below
// the platform root, then with every link resolved as far as the item exists (what follows a
// missing component is kept as written, without trailing slashes). Another process resolves a
// relative path against its own directory and may follow links that change meanwhile, so a host
// path handed to one is this path, and what this process reads of the item is read through it
// too. A path that cannot be resolved (a loop of links, a component that cannot be searched)
// comes back absolute but otherwise as given; "" stays "". Throws
// HostPathError::WorkingDirectoryUnavailable for a relative path when the working directory is
// gone.
std::string canonicalHostPath(std::string_view path);

}  // namespace vn
