// Facts about the user and the host that the platform answers: the user's name, home and
// per-user temporary directory.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace vnp::fnd {

// The name of the user the process runs as (its effective user), else $USER, else "".
std::string userName();
// Makes userName() answer the given name, or the real one again with nullopt. A test seam for
// code that behaves differently for some users.
void setUserNameForTesting(std::optional<std::string> name);

// The home directory: $HOME when set and not empty, else the user database's entry.
std::string homeDirectory();

// The configuration-string name of the per-user temporary directory.
inline constexpr int kCSDarwinUserTempDir = 65537;

// The system configuration strings, with the POSIX calling convention: copies at most len - 1
// bytes and a NUL into buf (when len > 0) and returns the length the full value needs including
// its NUL, or 0 with errno set. kCSDarwinUserTempDir gives "/tmp/vnsim-<uid>/", which it creates
// with mode 0700; an existing one that is not a directory of the user's own (a link, a file,
// another user's) is refused with EACCES, and an own one is closed to others first. Every other
// name is the host's.
std::size_t confstr(int name, char* buf, std::size_t len);

}  // namespace vnp::fnd
