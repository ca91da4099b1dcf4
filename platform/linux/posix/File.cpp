#include "vnp/posix/File.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "vnp/posix/IO.h"

namespace vnp::posix {

namespace {

void report(FileFailure* failure, FileFailure::Kind kind, int errorNumber, std::size_t limit = 0) {
  if (failure) *failure = FileFailure{kind, errorNumber, limit};
  errno = errorNumber;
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
  Descriptor file(::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode));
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

std::optional<std::string> readRegularFile(const std::string& path, std::size_t limit, FileFailure* failure) {
  const Descriptor file = openRegularFile(path, O_RDONLY, 0, failure);
  if (!file) return std::nullopt;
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
