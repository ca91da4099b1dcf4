#include "standin/common/ServiceAddress.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>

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
constexpr const char* kFolderTemplate = "/tmp/vnsim.XXXXXX";
constexpr std::size_t kFolderLength = sizeof("/tmp/vnsim.XXXXXX") - 1;

bool isFolderPath(const std::string& text) {
  return text.size() == kFolderLength && text.starts_with("/tmp/vnsim.") &&
         text.find_first_of("/.", sizeof("/tmp/vnsim.") - 1) == std::string::npos;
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

// The folder and the sockets in it, when it is this user's own folder.
void removeFolder(const std::string& path) {
  posix::Descriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status {};
  if (!folder || ::fstat(folder.get(), &status) != 0 || status.st_uid != ::geteuid()) return;
  DIR* entries = ::fdopendir(::dup(folder.get()));
  if (!entries) return;
  while (const dirent* entry = ::readdir(entries)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") ::unlinkat(folder.get(), name.c_str(), 0);
  }
  ::closedir(entries);
  ::rmdir(path.c_str());
}

}  // namespace

void ServiceFolder::removeRecorded(const std::string& deviceDirectory) {
  if (auto previous = publishedFolder(deviceDirectory)) removeFolder(*previous);
}

std::optional<ServiceFolder> ServiceFolder::publish(const std::string& deviceDirectory) {
  removeRecorded(deviceDirectory);
  std::string folder = kFolderTemplate;
  if (!::mkdtemp(folder.data())) return std::nullopt;  // mode 0700
  ServiceFolder made(deviceDirectory, folder);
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
  // Clients then name the services of a device that is not running.
  if (publishedFolder(deviceDirectory_) == path_) ::unlink((deviceDirectory_ + kNamespaceFile).c_str());
  removeFolder(path_);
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

}  // namespace vnsim
