#include "standin/common/ServiceAddress.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "standin/common/RealPath.h"
#include "vnbase/io/IO.h"
#include "vnp/posix/Descriptor.h"
#include "vnp/posix/File.h"

namespace vnsim {

namespace posix = vnp::posix;

namespace {

constexpr const char* kNamespaceFile = "/runtime.namespace";
// Short whatever the device set's path: the longest service's socket path stays far below the
// 108 bytes a socket address holds.
constexpr const char* kFolderParent = "/tmp";
constexpr const char* kFolderTemplate = "/tmp/vnsim.XXXXXX";
constexpr std::size_t kFolderLength = sizeof("/tmp/vnsim.XXXXXX") - 1;
constexpr std::string_view kFolderPrefix = "/tmp/vnsim.";
// In each folder: the device directory it was made for, locked by the runtime that serves it.
constexpr const char* kOwnerFile = "owner";
// The owner file's first line and the device directory's path after it, for whoever reads it.
constexpr std::size_t kOwnerLimit = 64 + PATH_MAX;

bool isFolderPath(const std::string& text) {
  return text.size() == kFolderLength && text.starts_with(kFolderPrefix) &&
         text.find_first_of("/.", kFolderPrefix.size()) == std::string::npos;
}

// How an owner file names a device directory: by its device and inode numbers, which a rename
// keeps (a delete moves the directory aside first) and a copy of the set does not.
std::optional<std::string> ownerLine(const std::string& deviceDirectory) {
  struct stat status {};
  if (::stat(deviceDirectory.c_str(), &status) != 0) return std::nullopt;
  return std::to_string(status.st_dev) + " " + std::to_string(status.st_ino);
}

// The owner file's first line, when it has the form of one.
std::optional<std::string> readOwnerLine(int file) {
  std::string text(kOwnerLimit, '\0');
  const ssize_t count = vnbase::readCompletely(file, text.data(), text.size());
  if (count <= 0) return std::nullopt;
  text.resize(static_cast<std::size_t>(count));
  const std::size_t end = text.find('\n');
  const std::size_t space = text.find(' ');
  if (end == std::string::npos || space == 0 || space + 1 >= end) return std::nullopt;
  const std::string line = text.substr(0, end);
  if (line.find_first_not_of("0123456789 ") != std::string::npos || line.find(' ', space + 1) != std::string::npos) {
    return std::nullopt;
  }
  return line;
}

// The published folder, when the file is the owner's own and names one.
std::optional<std::string> publishedFolder(const std::string& deviceDirectory) {
  const std::string path = deviceDirectory + kNamespaceFile;
  posix::Descriptor file = posix::openRegularFile(path, O_RDONLY | O_NOFOLLOW);
  struct stat status {};
  if (!file || ::fstat(file.get(), &status) != 0 || status.st_uid != ::geteuid()) return std::nullopt;
  char text[kFolderLength + 1];
  const ssize_t count = vnbase::readCompletely(file.get(), text, sizeof text);
  if (count != static_cast<ssize_t>(kFolderLength)) return std::nullopt;
  std::string folder(text, kFolderLength);
  if (!isFolderPath(folder)) return std::nullopt;
  return folder;
}

// What a runtime makes in its folder: the sockets of its services, then the owner file. Anything
// else stays, and with it the folder.
void removeFolderContents(const std::string& path, int folder) {
  DIR* entries = ::fdopendir(::dup(folder));
  if (!entries) return;
  while (const dirent* entry = ::readdir(entries)) {
    struct stat status {};
    if (::fstatat(folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(status.st_mode) &&
        status.st_uid == ::geteuid()) {
      ::unlinkat(folder, entry->d_name, 0);
    }
  }
  ::closedir(entries);
  ::unlinkat(folder, kOwnerFile, 0);
  ::rmdir(path.c_str());
}

posix::Descriptor openOwnFolder(const std::string& path) {
  posix::Descriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status {};
  if (folder && (::fstat(folder.get(), &status) != 0 || status.st_uid != ::geteuid())) folder.reset();
  return folder;
}

// Removes the folder when its owner file is this user's, no runtime holds its lock and it names
// the wanted device directory (any, when none is wanted).
void removeFolderIfAbandoned(const std::string& path, const std::optional<std::string>& wanted) {
  posix::Descriptor folder = openOwnFolder(path);
  if (!folder) return;
  posix::Descriptor owner(::openat(folder.get(), kOwnerFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat status {};
  if (!owner || ::fstat(owner.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
    return;
  }
  // Held until the folder is gone. A runtime takes it before it writes the file, so a free lock
  // over a well-formed file is a runtime that has ended.
  if (::flock(owner.get(), LOCK_EX | LOCK_NB) != 0) return;
  const auto named = readOwnerLine(owner.get());
  if (!named || (wanted && *named != *wanted)) return;
  removeFolderContents(path, folder.get());
}

}  // namespace

void ServiceFolder::removeRecorded(const std::string& deviceDirectory) {
  const auto previous = publishedFolder(deviceDirectory);
  const auto owner = ownerLine(deviceDirectory);
  if (previous && owner) removeFolderIfAbandoned(*previous, owner);
}

void ServiceFolder::removeAbandoned() {
  DIR* entries = ::opendir(kFolderParent);
  if (!entries) return;
  while (const dirent* entry = ::readdir(entries)) {
    const std::string path = std::string(kFolderParent) + "/" + entry->d_name;
    if (isFolderPath(path)) removeFolderIfAbandoned(path, std::nullopt);
  }
  ::closedir(entries);
}

std::optional<ServiceFolder> ServiceFolder::publish(const std::string& deviceDirectory) {
  removeAbandoned();
  const auto owner = ownerLine(deviceDirectory);
  if (!owner) return std::nullopt;
  std::string folder = kFolderTemplate;
  if (!::mkdtemp(folder.data())) return std::nullopt;  // mode 0700
  ServiceFolder made(deviceDirectory, folder);
  made.owner_.reset(
      ::open((folder + "/" + kOwnerFile).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!made.owner_) return std::nullopt;
  // Before the file says whose it is: a remover that opened it first finds it empty and leaves it.
  while (::flock(made.owner_.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return std::nullopt;
  }
  const std::string marker = *owner + "\n" + deviceDirectory + "\n";
  if (const int failure = vnbase::writeCompletely(made.owner_.get(), marker.data(), marker.size()); failure != 0) {
    errno = failure;
    return std::nullopt;
  }

  const std::string path = deviceDirectory + kNamespaceFile;
  std::string temporary = path + ".XXXXXX";
  posix::Descriptor file(::mkostemp(temporary.data(), O_CLOEXEC));  // mode 0600
  if (!file) return std::nullopt;
  int failure = vnbase::writeCompletely(file.get(), folder.data(), folder.size());
  if (const int closing = file.close(); failure == 0) failure = closing;
  if (failure == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) failure = errno;
  if (failure != 0) {
    ::unlink(temporary.c_str());
    errno = failure;
    return std::nullopt;
  }
  return made;
}

ServiceFolder::~ServiceFolder() {
  if (path_.empty()) return;
  // A failed publish reports its own error number.
  const int reported = errno;
  // Clients then name the services of a device that is not running.
  if (publishedFolder(deviceDirectory_) == path_) ::unlink((deviceDirectory_ + kNamespaceFile).c_str());
  if (posix::Descriptor folder = openOwnFolder(path_)) removeFolderContents(path_, folder.get());
  errno = reported;
}

std::string serviceAddress(const std::string& deviceDirectory, const std::string& udid, const std::string& service) {
  if (auto folder = publishedFolder(deviceDirectory)) {
    std::string name = service;
    std::replace(name.begin(), name.end(), '/', '.');
    return *folder + "/" + name;
  }
  const std::string path = realPath(deviceDirectory).value_or(deviceDirectory);
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : path) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  char h8[9];
  std::snprintf(h8, sizeof h8, "%08x", static_cast<unsigned>(hash >> 32));
  return "vnsim/" + std::string(h8) + "/" + udid + "/" + service;
}

std::string missingServiceSocket(const std::string& address) {
  struct stat status {};
  if (!address.starts_with('/') || ::lstat(address.c_str(), &status) == 0) return {};
  const std::string socketFailure = std::strerror(errno);
  const std::string folder = address.substr(0, address.rfind('/'));
  if (!folder.empty() && ::lstat(folder.c_str(), &status) != 0) {
    return "the socket " + address + " is missing: its folder " + folder + " is not there (" + std::strerror(errno) +
           ")";
  }
  return "the socket " + address + " is missing (" + socketFailure + ")";
}

}  // namespace vnsim
