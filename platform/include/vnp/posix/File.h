// Opening and reading files that another process may have replaced by something else: a FIFO in
// a file's place must not hang the reader, a link to a device must not feed it without end.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "vnp/posix/Descriptor.h"

namespace vnp::posix {

// Why a file was refused or could not be read.
struct FileFailure {
  enum class Kind { system, notRegularFile, tooLarge };
  Kind kind = Kind::system;
  int errorNumber = 0;    // the system's error number for `system` (errno is set to it, or to
                          // EINVAL / EFBIG for the other kinds)
  std::size_t limit = 0;  // for `tooLarge`

  // "No such file or directory", "not a regular file", "larger than the limit of 1048576 bytes".
  std::string description() const;
};

// What tells one version of a file at a path from another: its identity, size and times. A file
// rewritten or replaced gets another stamp.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified = 0;  // nanoseconds
  std::int64_t changed = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of what the path names, links followed; nullopt with errno set when it cannot be read.
std::optional<FileStamp> fileStamp(const std::string& path);
// The stamp of the open file.
std::optional<FileStamp> fileStamp(const Descriptor& file);

// Opens the path (open(2) flags and mode; close-on-exec added) without waiting for a FIFO's other
// end, and keeps it only when it is a regular file; the descriptor is back in blocking mode.
// Invalid, with errno set and the reason in *failure, otherwise.
Descriptor openRegularFile(const std::string& path, int flags, mode_t mode = 0, FileFailure* failure = nullptr);

// Opens the relative path below the open directory with every component, symbolic links
// included, resolved beneath that directory: a link to an absolute path, or a ".." or link that
// would climb above the directory, fails with EXDEV. A final link is followed unless the flags say
// O_NOFOLLOW (or O_CREAT with O_EXCL); "" and "." open the directory itself. open(2) flags and
// mode; close-on-exec added. Invalid, with errno set, on failure.
Descriptor openBeneath(int directory, const std::string& path, int flags, mode_t mode = 0);

// openRegularFile for a path resolved as openBeneath resolves it.
Descriptor openRegularFileBeneath(int directory, const std::string& path, int flags, FileFailure* failure = nullptr);

// Copies the contents of the regular file open for reading at `from` into the empty file open for
// writing at `to`. Only the ranges that hold data are read and written, so a sparse file's holes
// stay holes in the copy, which ends at the size `from` had when the copy began. Returns 0, or the
// error number of the step that failed.
int copyFileContents(int from, int to);

// Keeps a copy of a tree as small as its source: the first copy of each file that has more names
// than one is remembered by the source file's identity, and the file's other names are linked to
// that copy, which is taken only as the very file made then.
class HardLinkedCopies {
 public:
  // Copies are named by paths from `root` (a directory open, or AT_FDCWD).
  explicit HardLinkedCopies(int root) : root_(root) {}

  // Names `name` in `directory` as the copy made of the source file `source` describes. False when
  // there is none to link to, or the link cannot be made: the file is then copied. True when
  // linked, or when the link found another file than the copy (a folder of the copy moved
  // meanwhile): that link is undone and the error number, else 0, is in *error.
  bool link(const struct stat& source, int directory, const std::string& name, int* error);
  // Remembers `copy` (open), named `path` from the root, as the copy of the file `source` describes,
  // when that file has more names than one. 0, or the error number.
  int remember(const struct stat& source, int copy, std::string path);

 private:
  struct Made {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
  };
  int root_;
  std::map<std::pair<dev_t, ino_t>, Made> made_;
};

// The whole contents of the regular file at the path, when it holds at most `limit` bytes.
std::optional<std::string> readRegularFile(const std::string& path, std::size_t limit, FileFailure* failure = nullptr);
// The same for a regular file already open for reading, from where it stands.
std::optional<std::string> readRegularFile(const Descriptor& file, std::size_t limit, FileFailure* failure = nullptr);

}  // namespace vnp::posix
