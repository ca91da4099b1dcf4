#include "VnControlCore/Commands/HostFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <map>
#include <system_error>
#include <utility>

#include "vnp/fnd/UUID.h"
#include "vnp/posix/File.h"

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

// The walks hold descriptors for the folder they are in only, however deep it lies: before going
// down they give up the folder's, and take it back through the "..", of the folder below, as the
// very folder they left (the same device and inode), or fail. A folder moved meanwhile cannot lead
// a walk elsewhere.
struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
};

Identity identityOf(int folder, const std::string& path) {
  struct stat status {};
  if (::fstat(folder, &status) != 0) fail("cannot walk", path, errno);
  return {status.st_dev, status.st_ino};
}

Descriptor parentOf(int folder, const Identity& expected, int flags, const std::string& path) {
  Descriptor parent(::openat(folder, "..", flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!parent) fail("cannot walk", path, errno);
  const Identity found = identityOf(parent.get(), path);
  if (found.device != expected.device || found.inode != expected.inode) {
    fail("cannot walk, as a folder moved meanwhile", path, ENOENT);
  }
  return parent;
}

// One copy of a tree. A file linked more than once in the source is linked so in the copy as well,
// its first copy found again by its path from the directory the copy is made in.
struct Copy {
  HostFileSystem::Modes modes;
  std::string rootName;
  std::size_t rootPathLength;
  vnp::posix::HardLinkedCopies linked;

  Copy(const HostFileSystem::Place& to, HostFileSystem::Modes given)
      : modes(given), rootName(to.name), rootPathLength(to.path.size()), linked(to.directory) {}
  std::string fromRoot(const HostFileSystem::Place& place) const {
    return rootName + place.path.substr(rootPathLength);
  }
};

void copyFile(const HostFileSystem::Place& from, const HostFileSystem::Place& to, mode_t mode, Copy& copy) {
  const Descriptor source(::openat(from.directory, from.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!source) fail("cannot copy", from.path, to.path, errno);
  struct stat status {};
  if (::fstat(source.get(), &status) != 0) fail("cannot copy", from.path, to.path, errno);
  // Replaced by something else since it was looked at.
  if (!S_ISREG(status.st_mode)) fail("cannot copy a socket, FIFO or device", from.path, to.path, ENOTSUP);
  if (int error = 0; copy.linked.link(status, to.directory, to.name, &error)) {
    if (error == ENOENT) fail("cannot copy, as a folder moved meanwhile", from.path, to.path, error);
    if (error != 0) fail("cannot copy", from.path, to.path, error);
    return;
  }
  Descriptor target(
      ::openat(to.directory, to.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777));
  if (!target) fail("cannot copy", from.path, to.path, errno);
  if (const int error = vnp::posix::copyFileContents(source.get(), target.get()); error != 0) {
    fail("cannot copy", from.path, to.path, error);
  }
  // A new file already has its mode from its creation, the umask applied.
  if (copy.modes == HostFileSystem::Modes::kept && ::fchmod(target.get(), keptMode(status, target.get())) != 0) {
    fail("cannot copy", from.path, to.path, errno);
  }
  if (const int error = copy.linked.remember(status, target.get(), copy.fromRoot(to)); error != 0) {
    fail("cannot copy", from.path, to.path, error);
  }
  if (const int error = target.close(); error != 0) fail("cannot copy", from.path, to.path, error);
}

// Empties the open folder `folder`, found at `place`; with `openFolders`, each folder below is
// opened to its owner before its entries go.
void emptyFolder(Descriptor& folder, const HostFileSystem::Place& place, bool openFolders) {
  for (const std::string& name : HostFileSystem::entries(folder.get(), place.path)) {
    const HostFileSystem::Place entry = entryOf(folder.get(), place, name);
    struct stat status {};
    if (::fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
      fail("cannot remove", entry.path, errno);
    if (S_ISDIR(status.st_mode)) {
      // Not through a link that took the folder's place since: that fails, and so does the removal.
      if (openFolders && (status.st_mode & S_IRWXU) != S_IRWXU) {
        (void)::fchmodat(folder.get(), name.c_str(), (status.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW);
      }
      Descriptor below = openDirectory(entry, O_PATH);
      if (!below) fail("cannot remove", entry.path, errno);
      const Identity identity = identityOf(folder.get(), place.path);
      folder.reset();
      emptyFolder(below, entry, openFolders);
      folder = parentOf(below.get(), identity, O_PATH, place.path);
    }
    if (::unlinkat(folder.get(), name.c_str(), S_ISDIR(status.st_mode) ? AT_REMOVEDIR : 0) != 0) {
      fail("cannot remove", entry.path, errno);
    }
  }
}

// Removes the item and everything below it; with `openFolders`, each folder is opened to its
// owner before its entries go.
void removeTree(const HostFileSystem::Place& place, bool openFolders) {
  struct stat status {};
  if (::fstatat(place.directory, place.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    fail("cannot remove", place.path, errno);
  }
  if (S_ISDIR(status.st_mode)) {
    if (openFolders && (status.st_mode & S_IRWXU) != S_IRWXU) {
      (void)::fchmodat(place.directory, place.name.c_str(), (status.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW);
    }
    Descriptor directory = openDirectory(place, O_PATH);
    if (!directory) fail("cannot remove", place.path, errno);
    emptyFolder(directory, place, openFolders);
  }
  if (::unlinkat(place.directory, place.name.c_str(), S_ISDIR(status.st_mode) ? AT_REMOVEDIR : 0) != 0) {
    fail("cannot remove", place.path, errno);
  }
}

// A folder's copy while it is filled: both folders open, the copy open to its owner, and the mode
// it takes once complete.
struct FolderCopy {
  Descriptor source;
  Descriptor target;
  mode_t mode = 0;
  bool changeMode = false;
};

FolderCopy startFolder(const HostFileSystem::Place& from, const HostFileSystem::Place& to, const struct stat& status,
                       HostFileSystem::Modes modes) {
  FolderCopy folder;
  folder.source = openDirectory(from, O_PATH);
  if (!folder.source) fail("cannot copy", from.path, to.path, errno);
  // Owner access first, so a read-only source directory can still be filled; its own mode
  // follows once it is complete. A new one takes the mode its creation gave it.
  const bool kept = modes == HostFileSystem::Modes::kept;
  if (::mkdirat(to.directory, to.name.c_str(), kept ? 0700 : status.st_mode & 0777) != 0) {
    fail("cannot copy", from.path, to.path, errno);
  }
  folder.target = openDirectory(to, O_RDONLY);
  if (!folder.target) fail("cannot copy", from.path, to.path, errno);
  struct stat made {};
  if (::fstat(folder.target.get(), &made) != 0) fail("cannot copy", from.path, to.path, errno);
  const mode_t madeMode = made.st_mode & 07777;
  folder.mode = kept ? keptMode(status, folder.target.get()) : madeMode;
  const bool opened = (madeMode & S_IRWXU) != S_IRWXU;
  if (opened && ::fchmod(folder.target.get(), madeMode | S_IRWXU) != 0) fail("cannot copy", from.path, to.path, errno);
  folder.changeMode = opened || folder.mode != madeMode;
  return folder;
}

void copyEntry(const HostFileSystem::Place& from, const HostFileSystem::Place& to, const struct stat& status,
               Copy& copy);

void fillFolder(FolderCopy& folder, const HostFileSystem::Place& from, const HostFileSystem::Place& to, Copy& copy) {
  const Identity source = identityOf(folder.source.get(), from.path);
  const Identity target = identityOf(folder.target.get(), to.path);
  for (const std::string& name : HostFileSystem::entries(folder.source.get(), from.path)) {
    const HostFileSystem::Place entryFrom = entryOf(folder.source.get(), from, name);
    const HostFileSystem::Place entryTo = entryOf(folder.target.get(), to, name);
    struct stat status {};
    if (::fstatat(folder.source.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      fail("cannot copy", entryFrom.path, entryTo.path, errno);
    }
    if (!S_ISDIR(status.st_mode)) {
      copyEntry(entryFrom, entryTo, status, copy);
      continue;
    }
    FolderCopy below = startFolder(entryFrom, entryTo, status, copy.modes);
    folder.source.reset();
    folder.target.reset();
    fillFolder(below, entryFrom, entryTo, copy);
    // Before the copy below takes its mode, which may shut its owner out of its "..".
    folder.source = parentOf(below.source.get(), source, O_PATH, from.path);
    folder.target = parentOf(below.target.get(), target, O_RDONLY, to.path);
    if (below.changeMode && ::fchmod(below.target.get(), below.mode) != 0) {
      fail("cannot copy", entryFrom.path, entryTo.path, errno);
    }
  }
}

void copyEntry(const HostFileSystem::Place& from, const HostFileSystem::Place& to, const struct stat& status,
               Copy& copy) {
  if (S_ISLNK(status.st_mode)) {
    std::string target(static_cast<std::size_t>(status.st_size) + 1, '\0');
    const ssize_t length = ::readlinkat(from.directory, from.name.c_str(), target.data(), target.size());
    if (length < 0) fail("cannot copy", from.path, to.path, errno);
    if (static_cast<std::size_t>(length) >= target.size()) fail("cannot copy", from.path, to.path, EAGAIN);
    target.resize(static_cast<std::size_t>(length));
    if (::symlinkat(target.c_str(), to.directory, to.name.c_str()) != 0) fail("cannot copy", from.path, to.path, errno);
  } else if (S_ISDIR(status.st_mode)) {
    FolderCopy folder = startFolder(from, to, status, copy.modes);
    fillFolder(folder, from, to, copy);
    if (folder.changeMode && ::fchmod(folder.target.get(), folder.mode) != 0) {
      fail("cannot copy", from.path, to.path, errno);
    }
  } else if (S_ISREG(status.st_mode)) {
    copyFile(from, to, status.st_mode, copy);
  } else {
    fail("cannot copy a socket, FIFO or device", from.path, to.path, ENOTSUP);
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
  Copy copy(to, modes);
  copyEntry(from, to, status, copy);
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
