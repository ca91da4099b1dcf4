/*
 * Opens, reads, copies and stamps files, and explains failures through FileFailure and errno. The
 * openers for regular files open without blocking and then check the descriptor they got, not the
 * path. openBeneath keeps a resolution inside a directory, by openat2 where the kernel offers it
 * and by openBeneathByWalk otherwise. HardLinkedCopies remembers where files with several names
 * were copied, so that later names can become links to the first copy.
 */
#include "vnp/posix/File.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "BeneathWalk.h"
#include "vnbase/io/IO.h"

namespace vnp::posix {

namespace {

void report(FileFailure* failure, FileFailure::Kind kind, int errorNumber, std::size_t limit = 0) {
  if (failure) *failure = FileFailure{kind, errorNumber, limit};
  // Set last, and also without a failure object, so callers that pass null can still read errno.
  errno = errorNumber;
}

// The opened file when it is a regular one, back in blocking mode unless the flags ask otherwise.
Descriptor keptWhenRegular(Descriptor file, int flags, FileFailure* failure) {
  if (!file) {
    report(failure, FileFailure::Kind::system, errno);
    return file;
  }
  struct stat status {};
  // Asking the open descriptor rather than the path leaves no moment in which another file could
  // take its place.
  if (::fstat(file.get(), &status) != 0) {
    report(failure, FileFailure::Kind::system, errno);
    return Descriptor();
  }
  if (!S_ISREG(status.st_mode)) {
    report(failure, FileFailure::Kind::notRegularFile, EINVAL);
    return Descriptor();
  }
  if ((flags & O_NONBLOCK) == 0) {
    // F_SETFL replaces the status flags as a whole, so the present ones are read first and only
    // O_NONBLOCK is taken out.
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
  // Without O_NONBLOCK, opening a FIFO for reading would wait for a writer. With it the open
  // returns at once and keptWhenRegular refuses the FIFO.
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
  // An empty path stands for the directory itself; the kernel would answer ENOENT to an empty
  // string.
  const char* relative = path.empty() ? "." : path.c_str();
  // The kernel answers EAGAIN when a rename raced the resolution; one that keeps racing gets the
  // walk, which has no such check to fail.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const long opened = ::syscall(SYS_openat2, directory, relative, &how, sizeof how);
    if (opened >= 0) return Descriptor(static_cast<int>(opened));
    // After eight such answers the loop runs out and the walk takes over.
    if (errno == EAGAIN || errno == EINTR) continue;
    // ENOSYS: a kernel before 5.6, or a filter that refuses the call (EPERM too).
    if (errno != ENOSYS && errno != EPERM) return Descriptor();
    break;
  }
  return openBeneathByWalk(directory, path, flags, mode);
}

// Copies only the ranges that hold data, each to the same offset, and returns 0 or an errno value.
// For a file of 1 MiB with data in its first 4096 bytes alone, it writes 4096 bytes, finds no more
// data and lets ftruncate set the size. Skipped holes aren't zeroed, so `to` should start out
// empty. The seeks move the file position of `from`.
int copyFileContents(int from, int to) {
  struct stat status {};
  if (::fstat(from, &status) != 0) return errno;
  const off_t size = status.st_size;
  char buffer[65536];
  off_t offset = 0;
  while (offset < size) {
    const off_t data = ::lseek(from, offset, SEEK_DATA);
    // No data after the offset: the rest is a hole.
    if (data < 0 && errno == ENXIO) break;
    if (data < 0) return errno;
    // The size was taken at the start; data added beyond it since then isn't copied.
    if (data >= size) break;
    off_t hole = ::lseek(from, data, SEEK_HOLE);
    if (hole < 0) return errno;
    // The end of a file counts as a hole, and in a file that has grown it may lie beyond the size
    // being copied.
    hole = std::min(hole, size);
    for (offset = data; offset < hole;) {
      const auto wanted = static_cast<std::size_t>(std::min<off_t>(hole - offset, sizeof buffer));
      const ssize_t count = ::pread(from, buffer, wanted, offset);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) return errno;
      // Shortened meanwhile: what is gone reads as nothing, the size stays the one copied.
      if (count == 0) {
        offset = hole;
        break;
      }
      for (ssize_t written = 0; written < count;) {
        const ssize_t result =
            ::pwrite(to, buffer + written, static_cast<std::size_t>(count - written), offset + written);
        if (result < 0 && errno == EINTR) continue;
        // A write of zero bytes becomes EIO, as repeating it might never end.
        if (result <= 0) return result < 0 ? errno : EIO;
        written += result;
      }
      offset += count;
    }
  }
  // The holes at the end, and the size.
  if (::ftruncate(to, size) != 0) return errno;
  return 0;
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
    // At least 1, because contents never exceeds the limit here. With a limit of 100000 the first
    // round takes 65536 bytes and leaves room for 34465: a file of 100000 bytes gives 34464, a
    // short read that ends the loop, while a larger one fills the room and is refused.
    const std::size_t room = limit + 1 - contents.size();
    const ssize_t count = vnbase::readCompletely(file.get(), buffer, std::min(sizeof buffer, room));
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

namespace {

// The change time is kept beside the modification time because a program can set the latter back,
// but doing so moves the former.
FileStamp stampOf(const struct stat& status) {
  const auto nanoseconds = [](const timespec& time) {
    return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
  };
  return FileStamp{status.st_dev, status.st_ino, status.st_size, nanoseconds(status.st_mtim),
                   nanoseconds(status.st_ctim)};
}

}  // namespace

std::optional<FileStamp> fileStamp(const std::string& path) {
  struct stat status {};
  // stat follows symbolic links, so the stamp is that of the target.
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return stampOf(status);
}

std::optional<FileStamp> fileStamp(const Descriptor& file) {
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return std::nullopt;
  return stampOf(status);
}

// Returns false when no link was made, with *error at 0: the source has one name, no copy of it is
// remembered, or linkat failed. Returns true once linkat succeeded, and *error then tells whether
// the new name can be used. The remembered path may lead to another file by now, so the device and
// inode of the new name are compared with those of the copy; on a mismatch the name is removed and
// *error is ENOENT.
bool HardLinkedCopies::link(const struct stat& source, int directory, const std::string& name, int* error) {
  *error = 0;
  if (source.st_nlink < 2) return false;
  const auto made = made_.find({source.st_dev, source.st_ino});
  if (made == made_.end()) return false;
  if (::linkat(root_, made->second.path.c_str(), directory, name.c_str(), 0) != 0) return false;
  struct stat linked {};
  if (::fstatat(directory, name.c_str(), &linked, AT_SYMLINK_NOFOLLOW) != 0) {
    *error = errno;
  } else if (linked.st_dev != made->second.device || linked.st_ino != made->second.inode) {
    (void)::unlinkat(directory, name.c_str(), 0);
    *error = ENOENT;
  }
  return true;
}

int HardLinkedCopies::remember(const struct stat& source, int copy, std::string path) {
  if (source.st_nlink < 2) return 0;
  struct stat copied {};
  if (::fstat(copy, &copied) != 0) return errno;
  // emplace keeps an existing entry, so the first copy of an inode stays the one that is linked
  // to.
  made_.emplace(std::pair{source.st_dev, source.st_ino}, Made{std::move(path), copied.st_dev, copied.st_ino});
  return 0;
}

}  // namespace vnp::posix
