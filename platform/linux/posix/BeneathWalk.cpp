#include "BeneathWalk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <vector>

namespace vnp::posix {

namespace {

// The kernel's own limit on links followed in one resolution.
constexpr int linkLimit = 40;

std::deque<std::string> componentsOf(const std::string& path) {
  std::deque<std::string> components;
  std::size_t position = 0;
  while (position <= path.size()) {
    std::size_t end = path.find('/', position);
    if (end == std::string::npos) end = path.size();
    if (end > position) components.push_back(path.substr(position, end - position));
    position = end + 1;
  }
  return components;
}

Descriptor failed(int errorNumber) {
  errno = errorNumber;
  return Descriptor();
}

}  // namespace

Descriptor openBeneathByWalk(int directory, const std::string& path, int flags, mode_t mode) {
  if (!path.empty() && path.front() == '/') return failed(EXDEV);
  // The kernel takes no path of PATH_MAX bytes or more, however short the walk through it.
  if (path.size() >= PATH_MAX) return failed(ENAMETOOLONG);
  const bool followFinalLink = (flags & O_NOFOLLOW) == 0 && (flags & (O_CREAT | O_EXCL)) != (O_CREAT | O_EXCL);
  // The directories walked so far, the starting one first: ".." is a step back along them.
  std::vector<Descriptor> walked;
  walked.push_back(Descriptor(::openat(directory, ".", O_PATH | O_DIRECTORY | O_CLOEXEC)));
  if (!walked.back()) return Descriptor();
  std::deque<std::string> pending = componentsOf(path);
  if (pending.empty()) pending.push_back(".");
  int linksFollowed = 0;
  while (!pending.empty()) {
    const std::string name = std::move(pending.front());
    pending.pop_front();
    const bool last = pending.empty();
    const int at = walked.back().get();
    if (name == "." || name == "..") {
      if (name == "..") {
        if (walked.size() == 1) return failed(EXDEV);
        walked.pop_back();
      }
      if (last) return Descriptor(::openat(walked.back().get(), ".", flags | O_CLOEXEC, mode));
      continue;
    }
    struct stat status {};
    const bool exists = ::fstatat(at, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) return Descriptor();
    if (exists && S_ISLNK(status.st_mode) && (!last || followFinalLink)) {
      if (++linksFollowed > linkLimit) return failed(ELOOP);
      std::string target(static_cast<std::size_t>(status.st_size) + 1, '\0');
      const ssize_t length = ::readlinkat(at, name.c_str(), target.data(), target.size());
      if (length < 0) return Descriptor();
      // A link that changed since it was looked at is refused rather than read half.
      if (static_cast<std::size_t>(length) >= target.size()) return failed(ELOOP);
      target.resize(static_cast<std::size_t>(length));
      if (target.empty()) return failed(ENOENT);
      if (target.front() == '/') return failed(EXDEV);
      std::deque<std::string> resolved = componentsOf(target);
      if (resolved.empty()) resolved.push_back(".");
      pending.insert(pending.begin(), resolved.begin(), resolved.end());
      continue;
    }
    // O_NOFOLLOW also where a link took the item's place since it was looked at.
    if (last) return Descriptor(::openat(at, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!exists) return failed(ENOENT);
    walked.push_back(Descriptor(::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)));
    if (!walked.back()) return Descriptor();
  }
  return failed(ENOENT);  // not reached: the last component returns
}

}  // namespace vnp::posix
