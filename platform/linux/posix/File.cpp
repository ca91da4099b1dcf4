#include "vnp/posix/File.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "BeneathWalk.h"
#include "vnp/posix/IO.h"

namespace vnp::posix {

namespace {

void report(FileFailure* failure, FileFailure::Kind kind, int errorNumber, std::size_t limit = 0) {
  if (failure) *failure = FileFailure{kind, errorNumber, limit};
  errno = errorNumber;
}

// The opened file when it is a regular one, back in blocking mode unless the flags ask otherwise.
Descriptor keptWhenRegular(Descriptor file, int flags, FileFailure* failure) {
  if (!file) {
    report(failure, FileFailure::Kind::system, errno);
    return file;
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) {
    report(failure, FileFailure::Kind::system, errno);
    return Descriptor();
  }
  if (!S_ISREG(status.st_mode)) {
    report(failure, FileFailure::Kind::notRegularFile, EINVAL);
    return Descriptor();
  }
  if ((flags & O_NONBLOCK) == 0) {
    const int statusFlags = ::fcntl(file.get(), F_GETFL);
    if (statusFlags >= 0) (void)::fcntl(file.get(), F_SETFL, statusFlags & ~O_NONBLOCK);
  }
  return file;
}

}  // namespace

std::string FileFailure::description() const {
  switch (kind) {
    case Kind::notRegularFile:
      return "not a regular file";
    case Kind::tooLarge:
      return "larger than the limit of " + std::to_string(limit) + " bytes";
    case Kind::system:
      break;
  }
  return std::strerror(errorNumber);
}

Descriptor openRegularFile(const std::string& path, int flags, mode_t mode, FileFailure* failure) {
  return keptWhenRegular(Descriptor(::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode)), flags, failure);
}

Descriptor openRegularFileBeneath(int directory, const std::string& path, int flags, FileFailure* failure) {
  return keptWhenRegular(openBeneath(directory, path, flags | O_NONBLOCK), flags, failure);
}

Descriptor openBeneath(int directory, const std::string& path, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const char* relative = path.empty() ? "." : path.c_str();
  // The kernel answers EAGAIN when a rename raced the resolution; one that keeps racing gets the
  // walk, which has no such check to fail.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const long opened = ::syscall(SYS_openat2, directory, relative, &how, sizeof how);
    if (opened >= 0) return Descriptor(static_cast<int>(opened));
    if (errno == EAGAIN || errno == EINTR) continue;
    // ENOSYS: a kernel before 5.6, or a filter that refuses the call (EPERM too).
    if (errno != ENOSYS && errno != EPERM) return Descriptor();
    break;
  }
  return openBeneathByWalk(directory, path, flags, mode);
}

std::optional<std::string> readRegularFile(const std::string& path, std::size_t limit, FileFailure* failure) {
  const Descriptor file = openRegularFile(path, O_RDONLY, 0, failure);
  if (!file) return std::nullopt;
  return readRegularFile(file, limit, failure);
}

std::optional<std::string> readRegularFile(const Descriptor& file, std::size_t limit, FileFailure* failure) {
  // One byte more than the limit tells a file at the limit from a larger one, also for files that
  // grow while they are read.
  std::string contents;
  char buffer[65536];
  for (;;) {
    const std::size_t room = limit + 1 - contents.size();
    const ssize_t count = readCompletely(file.get(), buffer, std::min(sizeof buffer, room));
    if (count < 0) {
      report(failure, FileFailure::Kind::system, errno);
      return std::nullopt;
    }
    contents.append(buffer, static_cast<std::size_t>(count));
    if (contents.size() > limit) {
      report(failure, FileFailure::Kind::tooLarge, EFBIG, limit);
      return std::nullopt;
    }
    if (static_cast<std::size_t>(count) < std::min(sizeof buffer, room)) return contents;
  }
}

}  // namespace vnp::posix
