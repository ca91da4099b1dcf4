// The library's one resolution of host paths: the spelling of a host path that every process
// reads as the same item.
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

// The path made absolute against this process's working directory, then with every link resolved
// as far as the item exists (what follows a missing component is kept as written, without
// trailing slashes). Another process resolves a relative path against its own directory and may
// follow links that change meanwhile, so a host path handed to one is this path, and what this
// process reads of the item is read through it too. Some paths are not resolved at all and come
// back absolute but otherwise as given, no link resolved and trailing slashes kept: one that
// cannot be resolved (a loop of links, a component that cannot be searched), one that names a
// file as a folder ("file/", "link-to-file/."), and a missing item reached through ".." (the
// system refuses those where resolving would name the file or another item). "" stays "". Throws
// HostPathError::WorkingDirectoryUnavailable for a relative path when the working directory is
// gone.
std::string canonicalHostPath(std::string_view path);

// canonicalHostPath for a path that may name one of the platform's fixed items (vnp/paths/Paths.h):
// once absolute, such a path is placed below the platform root, where this host keeps them, and
// spelt as that placing spells it (".." reduced, a final "/." kept as "/"). Every other path comes
// back as canonicalHostPath gives it.
std::string canonicalPlatformPath(std::string_view path);

}  // namespace vn
