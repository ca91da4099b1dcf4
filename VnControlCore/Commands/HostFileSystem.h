// Host file-system steps of the file containers that the standard library does not offer as they
// are needed: nothing here replaces an existing item unless asked, and links stay links. Failures
// are std::filesystem::filesystem_error.
#pragma once

#include <filesystem>

namespace vn {

struct HostFileSystem {
  // Copies a file, a link (as a link) or a directory with everything below it. Fails when an
  // item exists at `to`, and on any other kind of item (a socket, a FIFO, a device).
  static void copyItem(const std::filesystem::path& from, const std::filesystem::path& to);
  // Renames; fails when an item exists at `to` (a plain rename would replace it).
  static void moveItem(const std::filesystem::path& from, const std::filesystem::path& to);
  // Removes a file, a link or a directory with everything below it; fails when nothing is there.
  static void removeItem(const std::filesystem::path& path);
  // Puts the complete item at `replacement` in the place of whatever is at `target` (exchanged in
  // one step where the file system can) and removes the old item. When this fails the old item
  // is still at `target` or, once exchanged, at `replacement`.
  static void replaceItem(const std::filesystem::path& replacement, const std::filesystem::path& target);
  // A fresh name beside `path` for a copy that is not complete yet.
  static std::filesystem::path partialName(const std::filesystem::path& path);
};

}  // namespace vn
