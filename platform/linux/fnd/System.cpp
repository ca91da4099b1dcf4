/*
 * Finds the current user's name, home directory and temporary directory from the password
 * database, the environment and /tmp. The name comes from the password entry before USER, while
 * the home directory comes from HOME before the password entry. confstr answers one name itself
 * and passes the others to the C library.
 */
#include "vnp/fnd/System.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "UserTemporaryDirectory.h"
#include "vnbase/threading/Mutex.h"

namespace vnp::fnd {

namespace {

vnbase::Mutex userNameMutex;
std::optional<std::string> userNameOverride VN_GUARDED_BY(userNameMutex);

// The entry's strings lie in the caller's buffer, which must outlive their use. A user without an
// entry is reported as success with a null result, hence the second test.
std::optional<passwd> passwordEntry(std::vector<char>& buffer) {
  buffer.resize(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
  return entry;
}

}  // namespace

// /tmp is shared: a directory that someone else owns, or a link, is never handed out, and one that
// others could reach is closed to them first.
std::optional<std::string> userTemporaryDirectoryIn(const std::string& parent, uid_t uid) {
  const std::string path = parent + "/vnsim-" + std::to_string(uid);
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  if (!S_ISDIR(info.st_mode) || info.st_uid != uid) {
    // The failing calls set errno themselves; this refusal comes after a successful lstat and has
    // to set it.
    errno = EACCES;
    return std::nullopt;
  }
  if ((info.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0) return std::nullopt;
  return path + "/";
}

std::string userName() {
  {
    vnbase::MutexLock lock(userNameMutex);
    if (userNameOverride) return *userNameOverride;
  }
  std::vector<char> buffer;
  if (auto entry = passwordEntry(buffer); entry && entry->pw_name) return entry->pw_name;
  if (const char* user = std::getenv("USER")) return user;
  return "";
}

void setUserNameForTesting(std::optional<std::string> name) {
  vnbase::MutexLock lock(userNameMutex);
  userNameOverride = std::move(name);
}

std::string homeDirectory() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  std::vector<char> buffer;
  if (auto entry = passwordEntry(buffer); entry && entry->pw_dir) return entry->pw_dir;
  return "/";
}

std::size_t confstr(int name, char* buf, std::size_t len) {
  if (name != kCSDarwinUserTempDir) return ::confstr(name, buf, len);
  const auto value = userTemporaryDirectoryIn("/tmp", geteuid());
  if (!value) return 0;
  if (buf && len > 0) {
    const std::size_t copied = std::min(len - 1, value->size());
    std::memcpy(buf, value->data(), copied);
    buf[copied] = '\0';
  }
  // The full size with its terminator, even when the copy was cut short. For user 1000 the value
  // has 16 characters: 17 is returned, and a buffer of 8 receives "/tmp/vn" and the terminator.
  return value->size() + 1;
}

}  // namespace vnp::fnd
