#include "VnControlCore/Commands/HostFileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "vnp/fnd/UUID.h"

namespace vn {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& first, const fs::path& second, int errorNumber) {
  throw fs::filesystem_error(what, first, second, std::error_code(errorNumber, std::generic_category()));
}

[[noreturn]] void fail(const char* what, const fs::path& path, int errorNumber) {
  throw fs::filesystem_error(what, path, std::error_code(errorNumber, std::generic_category()));
}

}  // namespace

void HostFileSystem::copyItem(const fs::path& from, const fs::path& to) {
  struct stat status {};
  if (::lstat(from.c_str(), &status) != 0) fail("cannot copy", from, to, errno);
  if (S_ISLNK(status.st_mode)) {
    std::error_code error;
    const fs::path target = fs::read_symlink(from, error);
    if (error) fail("cannot copy", from, to, error.value());
    if (::symlink(target.c_str(), to.c_str()) != 0) fail("cannot copy", from, to, errno);
  } else if (S_ISDIR(status.st_mode)) {
    // Owner access first, so a read-only source directory can still be filled; its own mode
    // follows once it is complete.
    if (::mkdir(to.c_str(), 0700) != 0) fail("cannot copy", from, to, errno);
    std::error_code error;
    fs::directory_iterator entries(from, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
      copyItem(entries->path(), to / entries->path().filename());
    }
    if (error) fail("cannot copy", from, to, error.value());
    if (::chmod(to.c_str(), status.st_mode & 07777) != 0) fail("cannot copy", from, to, errno);
  } else if (S_ISREG(status.st_mode)) {
    std::error_code error;
    fs::copy_file(from, to, fs::copy_options::none, error);
    if (error) fail("cannot copy", from, to, error.value());
  } else {
    fail("cannot copy a socket, FIFO or device", from, to, ENOTSUP);
  }
}

void HostFileSystem::moveItem(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    fail("cannot move", from, to, errno);
  }
}

void HostFileSystem::removeItem(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (!fs::exists(status)) fail("cannot remove", path, error ? error.value() : ENOENT);
  fs::remove_all(path, error);
  if (error) fail("cannot remove", path, error.value());
}

void HostFileSystem::replaceItem(const fs::path& replacement, const fs::path& target) {
  if (::renameat2(AT_FDCWD, replacement.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno != EEXIST) fail("cannot move", replacement, target, errno);
  if (::renameat2(AT_FDCWD, replacement.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    removeItem(replacement);
    return;
  }
  if (errno != EINVAL && errno != ENOSYS) fail("cannot replace", target, replacement, errno);
  // A file system without exchange: the old item goes first, then the complete copy moves in.
  removeItem(target);
  moveItem(replacement, target);
}

fs::path HostFileSystem::partialName(const fs::path& path) {
  return path.parent_path() / ("." + path.filename().string() + "." + vnp::fnd::UUID().UUIDString() + ".partial");
}

}  // namespace vn
