// The per-user temporary directory behind the configuration strings, with its parent as a
// parameter so that its refusals can be tried out away from the shared /tmp.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace vnp::fnd {

// `<parent>/vnsim-<uid>/`, created with mode 0700 when missing. An existing one is used only when
// it is a directory (not a link) owned by the user; its mode is then narrowed to 0700. Otherwise
// no value, with errno set.
std::optional<std::string> userTemporaryDirectoryIn(const std::string& parent, uid_t uid);

}  // namespace vnp::fnd
