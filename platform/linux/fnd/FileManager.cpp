/*
 * Wraps POSIX file calls behind functions that return an empty optional or false on failure. Each
 * public function maps the caller's path through paths::host before touching the disk, while
 * errors carry the path as the caller gave it. Failures go through fail, which fills in the error
 * if the caller asked for one.
 */
#include "vnp/fnd/FileManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "vnbase/io/IO.h"
#include "vnp/paths/Paths.h"
#include "vnp/posix/Descriptor.h"
#include "vnp/posix/File.h"

namespace vnp::fnd {

namespace {

// Returns false in all cases so that callers can write "return fail(...)". Without a reason the
// system's text for the code is used.
bool fail(ErrorRef* error, int code, std::string_view path, std::optional<std::string> reason = std::nullopt) {
  if (error) {
    *error = std::make_shared<Error>(kPOSIXErrorDomain, code,
                                     cf::Dict{{kLocalizedDescriptionKey, reason.value_or(std::strerror(code))},
                                              {kFilePathErrorKey, std::string(path)}});
  }
  return false;
}

FileType typeOf(mode_t mode) {
  if (S_ISREG(mode)) return FileType::regular;
  if (S_ISDIR(mode)) return FileType::directory;
  if (S_ISLNK(mode)) return FileType::symbolicLink;
  return FileType::other;
}

// stat follows symbolic links, so a link to a directory counts as one.
bool isDirectory(const std::string& hostPath) {
  struct stat status {};
  return ::stat(hostPath.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

std::optional<std::vector<std::string>> contentsOfDirectory(std::string_view path, ErrorRef* error) {
  const std::string hostPath = paths::host(path);
  std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(hostPath.c_str()), &::closedir);
  if (!directory) {
    fail(error, errno, path);
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure. Clearing errno before each call lets
    // the check after the loop tell them apart.
    errno = 0;
    const dirent* entry = ::readdir(directory.get());
    if (!entry) break;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  if (errno != 0) {
    fail(error, errno, path);
    return std::nullopt;
  }
  return names;
}

std::optional<FileAttributes> attributesOfItem(std::string_view path, ErrorRef* error) {
  struct stat status {};
  // lstat describes a symbolic link itself, not its target, which is how typeOf can report
  // symbolicLink.
  if (::lstat(paths::host(path).c_str(), &status) != 0) {
    fail(error, errno, path);
    return std::nullopt;
  }
  const auto sinceEpoch =
      std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec);
  return FileAttributes{typeOf(status.st_mode), static_cast<std::uint64_t>(status.st_size),
                        std::chrono::system_clock::time_point(
                            std::chrono::duration_cast<std::chrono::system_clock::duration>(sinceEpoch))};
}

bool isReadableFile(std::string_view path) { return ::access(paths::host(path).c_str(), R_OK) == 0; }

std::optional<std::string> contentsOfFile(std::string_view path, std::size_t limit, ErrorRef* error) {
  posix::FileFailure failure;
  std::optional<std::string> contents = posix::readRegularFile(paths::host(path), limit, &failure);
  if (!contents) {
    fail(error, failure.kind == posix::FileFailure::Kind::system ? failure.errorNumber : errno, path,
         failure.description());
  }
  return contents;
}

bool createDirectory(std::string_view path, bool withIntermediateDirectories, ErrorRef* error) {
  const std::string hostPath = paths::host(path);
  if (::mkdir(hostPath.c_str(), 0777) == 0) return true;
  // Saved at once, since later calls may overwrite errno.
  const int code = errno;
  if (!withIntermediateDirectories) return fail(error, code, path);
  // With intermediate directories allowed, an existing directory is a success; without them it has
  // already failed above with EEXIST.
  if (code == EEXIST) return isDirectory(hostPath) || fail(error, ENOTDIR, path);
  if (code != ENOENT) return fail(error, code, path);
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos || slash == 0) return fail(error, code, path);
  // Makes the parent first, going up until something exists. For "a/b/c" with only "a" present,
  // mkdir fails with ENOENT, the recursion makes "a/b", and the second mkdir makes "c".
  if (!createDirectory(path.substr(0, slash), true, error)) return false;
  // The directory may have been created by someone else in the meantime, which also counts as
  // success.
  if (::mkdir(hostPath.c_str(), 0777) == 0 || (errno == EEXIST && isDirectory(hostPath))) return true;
  return fail(error, errno, path);
}

// Writes a temporary file and renames it over the target, so readers see either the old content or
// the new, never a part. Until the rename succeeds the old file is untouched.
bool writeAtomically(std::string_view path, std::string_view data, ErrorRef* error) {
  const std::string hostPath = paths::host(path);
  const std::size_t slash = hostPath.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "." : hostPath.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
  // The temporary sits beside the target because rename cannot cross file systems. For "dir/x" the
  // template is "dir/.x.XXXXXX", and mkostemp overwrites the X characters in place.
  std::string temporary = directory + "." + name + ".XXXXXX";
  posix::Descriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!file) return fail(error, errno, path);
  // mkostemp makes the file for its owner alone; a written file takes the usual mode.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // Each step runs only while code is 0, so the first failure is the one reported. With a mask of
  // 022 the mode becomes 0644.
  int code = ::fchmod(file.get(), 0666 & ~mask) == 0 ? 0 : errno;
  if (code == 0 && vnbase::writeCompletely(file.get(), data.data(), data.size()) != 0) code = errno;
  // The data must reach the disk before the rename, or a crash could leave the new name on
  // incomplete content.
  if (code == 0 && ::fsync(file.get()) != 0) code = errno;
  if (code == 0) code = file.close();
  if (code == 0 && ::rename(temporary.c_str(), hostPath.c_str()) != 0) code = errno;
  if (code != 0) {
    ::unlink(temporary.c_str());
    return fail(error, code, path);
  }
  return true;
}

bool removeItem(std::string_view path, ErrorRef* error) {
  const std::string hostPath = paths::host(path);
  if (::unlink(hostPath.c_str()) == 0) return true;
  int code = errno;
  // unlink refuses directories with EISDIR on Linux and EPERM under POSIX, so rmdir is tried; it
  // removes only empty directories.
  if (code == EISDIR || code == EPERM) {
    if (::rmdir(hostPath.c_str()) == 0) return true;
    // ENOTDIR means that the item was no directory after all, so the error from unlink is the true
    // cause and is kept.
    if (errno != ENOTDIR) code = errno;
  }
  return fail(error, code, path);
}

}  // namespace vnp::fnd
