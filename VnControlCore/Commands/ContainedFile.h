// A file or directory inside a file container, addressed by path components below the
// container's root: a host item (HostFile) or a virtual root of named host directories
// (MappedHostFile). Container paths never climb: a ".." component or a NUL byte is refused
// before anything is resolved, and a host item is resolved beneath its root.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VnControlCore/Commands/HostFileSystem.h"
#include "VnControlCore/IO/DataConsumer.h"
#include "vnp/posix/Descriptor.h"

namespace vn {

// Entry name to host directory.
using FilePathMapping = std::map<std::string, std::string>;

struct FileExistence {
  bool exists = false;
  bool isDirectory = false;
  bool operator==(const FileExistence&) const = default;
};

class ContainedFile {
 public:
  virtual ~ContainedFile();

  // A directory with everything below it.
  virtual void removeItem() const = 0;
  // Entry names, hidden ones included, in no defined order.
  virtual std::vector<std::string> contentsOfDirectory() const = 0;
  virtual Bytes contentsOfFile() const = 0;
  // With every missing parent; an existing directory is no failure.
  virtual void createDirectory() const = 0;
  // A final symbolic link is followed.
  virtual FileExistence fileExists() const = 0;
  // Fails when an item already exists at the destination.
  virtual void move(const ContainedFile& to) const = 0;
  // Copies the host item into this one; fails when this item exists.
  virtual void populate(const std::string& withContentsOfHostPath) const = 0;
  // Copies this item out to the host path; fails when an item exists there.
  virtual void populateHostPath(const std::string& withContents) const = 0;
  // Fails with FileContainerError::pathOutsideContainer for a ".." component or a NUL byte.
  virtual std::shared_ptr<ContainedFile> file(const std::string& byAppendingPathComponent) const = 0;
  virtual std::optional<std::string> pathOnHostFileSystem() const = 0;
  virtual std::optional<FilePathMapping> pathMapping() const = 0;
  // One line, for error messages.
  virtual std::string description() const = 0;
};

// An item at a host path. Made from a path, it is a container's root: every item asked of it
// with file(byAppendingPathComponent:) is resolved beneath that root, links included, so a link
// that leads out of the container makes the operation fail with
// FileContainerError::linkOutOfContainer; the root itself, however spelled, must not be a link.
// Every other failure is the host file system's (std::filesystem::filesystem_error). Links are
// copied as links. A path that ends in "/" or "/." names a folder, and one that ends in "." no
// item to remove or move.
class HostFile final : public ContainedFile {
 public:
  explicit HostFile(std::string path) : path_(std::move(path)), root_(path_) {}

  const std::string& path() const { return path_; }

  // Refused on the root itself (FileContainerError::rootOfContainer).
  void removeItem() const override;
  std::vector<std::string> contentsOfDirectory() const override;
  Bytes contentsOfFile() const override;
  void createDirectory() const override;
  // A final link that leads out of the container counts as an item that is no directory.
  FileExistence fileExists() const override;
  // As fileExists(), but a path the resolution refuses (through a link that leads out, too long,
  // a file named as a folder) fails with the reason instead of counting as no item.
  FileExistence resolvedExistence() const;
  // Refused when either item is a root.
  void move(const ContainedFile& to) const override;
  void populate(const std::string& withContentsOfHostPath) const override;
  void populateHostPath(const std::string& withContents) const override;
  std::shared_ptr<ContainedFile> file(const std::string& byAppendingPathComponent) const override;
  std::optional<std::string> pathOnHostFileSystem() const override { return path_; }
  std::optional<FilePathMapping> pathMapping() const override { return std::nullopt; }
  std::string description() const override { return "Host File " + path_; }

  // Copies the host item in under a temporary name beside this item and only then puts it in
  // this item's place, so a failed copy leaves the old item as it was.
  void replaceWithCopyOf(const std::string& hostPath) const;
  // The regular file, open for reading from its start.
  vnp::posix::Descriptor openForReading() const;

 private:
  HostFile(std::string path, std::string root, std::vector<std::string> below, bool namesFolder, bool endsInDot)
      : path_(std::move(path)),
        root_(std::move(root)),
        below_(std::move(below)),
        namesFolder_(namesFolder),
        endsInDot_(endsInDot) {}

  vnp::posix::Descriptor openRoot() const;
  // The first `components` components below the root, joined.
  std::string pathBelowRoot(std::size_t components) const;
  // The item (or, with `parentOnly`, its directory) opened beneath the root with open(2) flags.
  vnp::posix::Descriptor openBelowRoot(int flags, const char* what, bool parentOnly = false) const;
  HostFileSystem::OpenPlace place(const char* what) const;
  void refuseOnRoot(const char* operation) const;
  // Refuses a final "." (the folder above it by another name) and, for an `existing` item, a final
  // slash after anything but a folder.
  void requireNamedItem(const char* what, bool existing = true) const;

  std::string path_;
  std::string root_;
  // The item's components below the root; none for the root itself.
  std::vector<std::string> below_;
  // The path ended in "/" or "/.", or in "." alone.
  bool namesFolder_ = false;
  bool endsInDot_ = false;
};

// A virtual root whose entries are named host directories. It resolves names and refuses
// everything else; it never touches the disk.
class MappedHostFile final : public ContainedFile {
 public:
  explicit MappedHostFile(FilePathMapping mappingPaths) : mappingPaths_(std::move(mappingPaths)) {}

  const FilePathMapping& mappingPaths() const { return mappingPaths_; }

  void removeItem() const override;
  std::vector<std::string> contentsOfDirectory() const override;
  Bytes contentsOfFile() const override;
  void createDirectory() const override;
  FileExistence fileExists() const override { return {}; }
  void move(const ContainedFile& to) const override;
  void populate(const std::string& withContentsOfHostPath) const override;
  void populateHostPath(const std::string& withContents) const override;
  // "", "." and "/" give the root back; "<entry>/<rest>" the entry's host directory joined with
  // the rest; any other first component fails with FileContainerError::invalidRootPath.
  std::shared_ptr<ContainedFile> file(const std::string& byAppendingPathComponent) const override;
  std::optional<std::string> pathOnHostFileSystem() const override { return std::nullopt; }
  std::optional<FilePathMapping> pathMapping() const override { return mappingPaths_; }
  std::string description() const override;

 private:
  std::vector<std::string> names() const;

  FilePathMapping mappingPaths_;
};

// The components of a path: split at "/", empty ones dropped, a leading "/" its own component.
std::vector<std::string> pathComponents(const std::string& path);

}  // namespace vn
