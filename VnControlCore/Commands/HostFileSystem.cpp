#include "VnControlCore/Commands/HostFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <system_error>

#include "vnp/fnd/UUID.h"
#include "vnp/posix/IO.h"

namespace vn {

namespace fs = std::filesystem;
using vnp::posix::Descriptor;

namespace {

[[noreturn]] void fail(const char* what, const std::string& first, const std::string& second, int errorNumber) {
  throw fs::filesystem_error(what, first, second, std::error_code(errorNumber, std::generic_category()));
}

[[noreturn]] void fail(const char* what, const std::string& path, int errorNumber) {
  throw fs::filesystem_error(what, path, std::error_code(errorNumber, std::generic_category()));
}

// A step by directory needs no path, so nothing else would bound how deep a tree it walks: the
// steps go as deep as a path can name, as steps by path did, and hold no more than that.
HostFileSystem::Place entryOf(int directory, const HostFileSystem::Place& parent, const std::string& name) {
  const std::size_t reach = parent.reach + (parent.reach > 0 ? 1 : 0) + name.size();
  if (reach >= PATH_MAX) fail("too deep to reach", parent.path, ENAMETOOLONG);
  return {directory, name, parent.path + "/" + name, reach};
}

// The item itself as an open directory, never through a link.
Descriptor openDirectory(const HostFileSystem::Place& place, int flags) {
  return Descriptor(::openat(place.directory, place.name.c_str(), flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The source's mode for its copy. A set-ID bit grants the rights of the item's owner or group, so
// it stays only where the copy has the source's owner or group: another user's set-user-ID
// program copied in must not run as the caller.
mode_t keptMode(const struct stat& source, int copy) {
  struct stat made {};
  if (::fstat(copy, &made) != 0) return source.st_mode & 0777;
  mode_t mode = source.st_mode & 07777;
  if (made.st_uid != source.st_uid) mode &= ~S_ISUID;
  if (made.st_gid != source.st_gid) mode &= ~S_ISGID;
  return mode;
}

void copyFile(const HostFileSystem::Place& from, const HostFileSystem::Place& to, mode_t mode,
              HostFileSystem::Modes modes) {
  const Descriptor source(::openat(from.directory, from.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!source) fail("cannot copy", from.path, to.path, errno);
  struct stat status {};
  if (::fstat(source.get(), &status) != 0) fail("cannot copy", from.path, to.path, errno);
  // Replaced by something else since it was looked at.
  if (!S_ISREG(status.st_mode)) fail("cannot copy a socket, FIFO or device", from.path, to.path, ENOTSUP);
  Descriptor target(
      ::openat(to.directory, to.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777));
  if (!target) fail("cannot copy", from.path, to.path, errno);
  char buffer[65536];
  for (;;) {
    const ssize_t count = vnp::posix::readCompletely(source.get(), buffer, sizeof buffer);
    if (count < 0) fail("cannot copy", from.path, to.path, errno);
    if (count == 0) break;
    const int error = vnp::posix::writeCompletely(target.get(), buffer, static_cast<std::size_t>(count));
    if (error != 0) fail("cannot copy", from.path, to.path, error);
  }
  // A new file already has its mode from its creation, the umask applied.
  if (modes == HostFileSystem::Modes::kept && ::fchmod(target.get(), keptMode(status, target.get())) != 0) {
    fail("cannot copy", from.path, to.path, errno);
  }
  if (const int error = target.close(); error != 0) fail("cannot copy", from.path, to.path, error);
}

// Removes the item and everything below it; with `openFolders`, each folder is opened to its
// owner before its entries go.
void removeTree(const HostFileSystem::Place& place, bool openFolders) {
  struct stat status {};
  if (::fstatat(place.directory, place.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    fail("cannot remove", place.path, errno);
  }
  if (S_ISDIR(status.st_mode)) {
    // Not through a link that took the folder's place since: that fails, and so does the removal.
    if (openFolders && (status.st_mode & S_IRWXU) != S_IRWXU) {
      (void)::fchmodat(place.directory, place.name.c_str(), (status.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW);
    }
    const Descriptor directory = openDirectory(place, O_PATH);
    if (!directory) fail("cannot remove", place.path, errno);
    for (const std::string& name : HostFileSystem::entries(directory.get(), place.path)) {
      removeTree(entryOf(directory.get(), place, name), openFolders);
    }
  }
  if (::unlinkat(place.directory, place.name.c_str(), S_ISDIR(status.st_mode) ? AT_REMOVEDIR : 0) != 0) {
    fail("cannot remove", place.path, errno);
  }
}

}  // namespace

std::string HostFileSystem::withoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

HostFileSystem::OpenPlace HostFileSystem::onHost(const fs::path& path) {
  const std::string text = withoutTrailingSeparators(path.string());
  const fs::path trimmed(text);
  const std::string parent = trimmed.has_relative_path() ? trimmed.parent_path().string() : text;
  const std::string name = trimmed.has_relative_path() ? trimmed.filename().string() : ".";
  Descriptor directory(::open(parent.empty() ? "." : parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!directory) fail("cannot open", parent, errno);
  // A final slash names a folder, as the host's own calls read it.
  struct stat status {};
  if (text.size() < path.string().size() && text != "/" && ::fstatat(directory.get(), name.c_str(), &status, 0) == 0 &&
      !S_ISDIR(status.st_mode)) {
    fail("cannot open", path.string(), ENOTDIR);
  }
  return {std::move(directory), name, text, text.size()};
}

std::vector<std::string> HostFileSystem::entries(int directory, const std::string& path) {
  Descriptor readable(::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!readable) fail("cannot list", path, errno);
  DIR* listing = ::fdopendir(readable.get());
  if (!listing) fail("cannot list", path, errno);
  readable.release();
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  const int error = errno;
  ::closedir(listing);
  if (error != 0) fail("cannot list", path, error);
  return names;
}

void HostFileSystem::copyItem(const Place& from, const Place& to, Modes modes) {
  struct stat status {};
  if (::fstatat(from.directory, from.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    fail("cannot copy", from.path, to.path, errno);
  }
  if (S_ISLNK(status.st_mode)) {
    std::string target(static_cast<std::size_t>(status.st_size) + 1, '\0');
    const ssize_t length = ::readlinkat(from.directory, from.name.c_str(), target.data(), target.size());
    if (length < 0) fail("cannot copy", from.path, to.path, errno);
    if (static_cast<std::size_t>(length) >= target.size()) fail("cannot copy", from.path, to.path, EAGAIN);
    target.resize(static_cast<std::size_t>(length));
    if (::symlinkat(target.c_str(), to.directory, to.name.c_str()) != 0) fail("cannot copy", from.path, to.path, errno);
  } else if (S_ISDIR(status.st_mode)) {
    const Descriptor source = openDirectory(from, O_PATH);
    if (!source) fail("cannot copy", from.path, to.path, errno);
    // Owner access first, so a read-only source directory can still be filled; its own mode
    // follows once it is complete. A new one takes the mode its creation gave it.
    const bool kept = modes == Modes::kept;
    if (::mkdirat(to.directory, to.name.c_str(), kept ? 0700 : status.st_mode & 0777) != 0) {
      fail("cannot copy", from.path, to.path, errno);
    }
    const Descriptor target = openDirectory(to, O_RDONLY);
    if (!target) fail("cannot copy", from.path, to.path, errno);
    struct stat made {};
    if (::fstat(target.get(), &made) != 0) fail("cannot copy", from.path, to.path, errno);
    const mode_t madeMode = made.st_mode & 07777;
    const mode_t mode = kept ? keptMode(status, target.get()) : madeMode;
    const bool opened = (madeMode & S_IRWXU) != S_IRWXU;
    if (opened && ::fchmod(target.get(), madeMode | S_IRWXU) != 0) fail("cannot copy", from.path, to.path, errno);
    for (const std::string& name : entries(source.get(), from.path)) {
      copyItem(entryOf(source.get(), from, name), entryOf(target.get(), to, name), modes);
    }
    if ((opened || mode != madeMode) && ::fchmod(target.get(), mode) != 0) {
      fail("cannot copy", from.path, to.path, errno);
    }
  } else if (S_ISREG(status.st_mode)) {
    copyFile(from, to, status.st_mode, modes);
  } else {
    fail("cannot copy a socket, FIFO or device", from.path, to.path, ENOTSUP);
  }
}

void HostFileSystem::moveItem(const Place& from, const Place& to) {
  if (::renameat2(from.directory, from.name.c_str(), to.directory, to.name.c_str(), RENAME_NOREPLACE) != 0) {
    fail("cannot move", from.path, to.path, errno);
  }
}

void HostFileSystem::removeItem(const Place& place) { removeTree(place, false); }

void HostFileSystem::removeCopy(const Place& place) { removeTree(place, true); }

void HostFileSystem::replaceItem(const Place& replacement, const Place& target) {
  const auto rename = [&](unsigned int flags) {
    return ::renameat2(replacement.directory, replacement.name.c_str(), target.directory, target.name.c_str(), flags);
  };
  if (rename(RENAME_NOREPLACE) == 0) return;
  if (errno != EEXIST) fail("cannot move", replacement.path, target.path, errno);
  if (rename(RENAME_EXCHANGE) == 0) {
    removeItem(replacement);
    return;
  }
  if (errno != EINVAL && errno != ENOSYS) fail("cannot replace", target.path, replacement.path, errno);
  // A file system without exchange: the old item goes first, then the complete copy moves in.
  removeItem(target);
  moveItem(replacement, target);
}

std::string HostFileSystem::partialName(const std::string& name) {
  return "." + name + "." + vnp::fnd::UUID().UUIDString() + ".partial";
}

}  // namespace vn
