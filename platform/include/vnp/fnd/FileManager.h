// The file manager's operations on items in the file system: listings, attributes, whole-file
// reads and atomic writes, directories and removal. Platform paths go through the platform-root
// mapping (vnp/paths/Paths.h) like the rest of this folder; failures come back as POSIX-domain
// errors carrying the path.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vnp/fnd/Error.h"

namespace vnp::fnd {

enum class FileType { regular, directory, symbolicLink, other };

struct FileAttributes {
  FileType type = FileType::other;
  std::uint64_t size = 0;
  // To the nanosecond.
  std::chrono::system_clock::time_point modificationDate;
};

// The names of the directory's entries ("." and ".." left out), in the order the file system
// gives them.
std::optional<std::vector<std::string>> contentsOfDirectory(std::string_view path, ErrorRef* error = nullptr);

// The item's own attributes: a symbolic link is described, not followed.
std::optional<FileAttributes> attributesOfItem(std::string_view path, ErrorRef* error = nullptr);

// Whether this process may read the item (access(2) with R_OK).
bool isReadableFile(std::string_view path);

// The whole contents of the regular file at the path. Anything else (a FIFO, socket, device or
// directory, or a link to one) is refused without blocking, as is a file over `limit` bytes.
std::optional<std::string> contentsOfFile(std::string_view path, std::size_t limit, ErrorRef* error = nullptr);

// Makes the directory, and with `withIntermediateDirectories` its missing parents too; an
// existing directory is success only with that flag.
bool createDirectory(std::string_view path, bool withIntermediateDirectories, ErrorRef* error = nullptr);

// Writes the bytes to a new file beside the path, flushes it to disk and renames it over the
// path, so readers see the old file or the complete new one, never a part.
bool writeAtomically(std::string_view path, std::string_view data, ErrorRef* error = nullptr);

// Removes the item: a file or link itself (a link is never followed), or an empty directory.
bool removeItem(std::string_view path, ErrorRef* error = nullptr);

}  // namespace vnp::fnd
