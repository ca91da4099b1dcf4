/*
 * Carries out file operations on items below a container root, working through open descriptors
 * rather than one joined host path. A host item keeps the root and the cleaned components below
 * it; an operation opens the root without following a link, opens the item or its parent beneath
 * that, and hands the descriptor and last name to the host file system layer. EXDEV from such an
 * open means a link led out, and is told as a container error. The virtual root resolves an entry
 * name and lets a host item made from the mapped directory take the rest of the path.
 */
#include "VnControlCore/Commands/ContainedFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <limits>
#include <system_error>

#include "VnControlCore/Commands/FileContainerError.h"
#include "VnControlCore/Text/CollectionInformation.h"
#include "vnp/fnd/Path.h"
#include "vnp/posix/Descriptor.h"
#include "vnp/posix/File.h"

namespace vn {

namespace fs = std::filesystem;

namespace {

// Container paths come from callers and name things below a root: one that could climb above it
// is refused whole rather than shortened.
void requireContainedPath(const std::string& path) {
  // System calls take the path as a C string, which a NUL would cut short: the path checked and
  // the path opened would then differ.
  if (path.find('\0') != std::string::npos) throw FileContainerError(FileContainerError::PathOutsideContainer{path});
  const std::vector<std::string> components = pathComponents(path);
  // Whole components are compared, so "a..b" passes, while "a/../b" is refused although it would
  // stay inside.
  if (std::find(components.begin(), components.end(), "..") != components.end()) {
    throw FileContainerError(FileContainerError::PathOutsideContainer{path});
  }
}

// The generic category lets callers compare the code with std::errc, as resolvedExistence() does
// for a missing root.
[[noreturn]] void failContained(const std::string& what, const std::string& path, int errorNumber) {
  throw fs::filesystem_error(what, path, std::error_code(errorNumber, std::generic_category()));
}

// The root as its no-follow open must see it: a final "." or slash would have the open follow a
// root that is a link.
std::string withoutDotComponents(const std::string& path) {
  // "/a/./b/" becomes "/a/b" and "./x" becomes "x".
  std::string normal = path.starts_with('/') ? "/" : "";
  for (const std::string& component : pathComponents(path)) {
    if (component == "/" || component == ".") continue;
    if (!normal.empty() && normal.back() != '/') normal += '/';
    normal += component;
  }
  // A path of dots alone, such as "./.", still means the current directory. An empty path stays
  // empty, so the open fails instead of landing there.
  if (normal.empty() && !path.empty()) return ".";
  return normal;
}

}  // namespace

ContainedFile::~ContainedFile() = default;

std::vector<std::string> pathComponents(const std::string& path) {
  std::vector<std::string> components;
  if (!path.empty() && path.front() == '/') components.emplace_back("/");
  std::size_t position = 0;
  while (position < path.size()) {
    std::size_t end = path.find('/', position);
    if (end == std::string::npos) end = path.size();
    // Adjacent slashes give end == position and add nothing: "/a//b/" yields "/", "a", "b". The
    // final slash leaves no trace here, so file() looks for it in the raw string.
    if (end > position) components.push_back(path.substr(position, end - position));
    position = end + 1;
  }
  return components;
}

// HostFile

vnp::posix::Descriptor HostFile::openRoot() const {
  const std::string root = withoutDotComponents(root_);
  // O_PATH is enough, since the descriptor serves as the starting point for opens beneath it and
  // is not read itself.
  vnp::posix::Descriptor opened(::open(root.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (opened) return opened;
  // Saved first, because the lstat below may overwrite errno.
  const int error = errno;
  struct stat status {};
  // The open fails for a link much as it does for a plain file, so the link is looked for
  // separately to be told as a container error.
  if (::lstat(root.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
    throw FileContainerError(FileContainerError::LinkOutOfContainer{"Host File " + root});
  }
  failContained("cannot open", root, error);
}

std::string HostFile::pathBelowRoot(std::size_t components) const {
  // The components hold no slash and none is empty: joined, they need no further cleaning.
  std::string relative;
  // For components a, b, c a count of 2 gives "a/b" and 0 gives an empty string; a count past the
  // end is cut to what exists.
  for (std::size_t index = 0; index < components && index < below_.size(); ++index) {
    if (index > 0) relative += '/';
    relative += below_[index];
  }
  return relative;
}

vnp::posix::Descriptor HostFile::openBelowRoot(int flags, const char* what, bool parentOnly) const {
  // A path written with a final slash must name a folder. That demand concerns the item itself, so
  // it is not added when the parent is wanted.
  if (namesFolder_ && !parentOnly) flags |= O_DIRECTORY;
  const vnp::posix::Descriptor root = openRoot();
  vnp::posix::Descriptor item =
      vnp::posix::openBeneath(root.get(), pathBelowRoot(below_.size() - (parentOnly ? 1 : 0)), flags);
  if (item) return item;
  if (errno == EXDEV) throw FileContainerError(FileContainerError::LinkOutOfContainer{description()});
  failContained(what, path_, errno);
}

// Describes the item as its open parent plus a last name, so that a step can act on a final link
// itself. The last value is the length of the path below the root: 4 for "a/bc", 0 for the root,
// which is given as "." within itself.
HostFileSystem::OpenPlace HostFile::place(const char* what) const {
  if (below_.empty()) return {openRoot(), ".", path_, 0};
  return {openBelowRoot(O_PATH | O_DIRECTORY, what, true), below_.back(), path_, pathBelowRoot(below_.size()).size()};
}

void HostFile::refuseOnRoot(const char* operation) const {
  if (below_.empty()) throw FileContainerError(FileContainerError::RootOfContainer{operation});
}

void HostFile::requireNamedItem(const char* what, bool existing) const {
  // file() drops "." components, so "a/." has the same components as "a"; without this flag a
  // removal would take the folder a.
  if (endsInDot_) failContained(std::string(what) + " a final \".\"", path_, EINVAL);
  // Only the check follows a final link: the step takes the link itself.
  if (namesFolder_ && existing) openBelowRoot(O_PATH, what);
}

void HostFile::removeItem() const {
  refuseOnRoot("removeItem()");
  requireNamedItem("cannot remove");
  // The temporary from the first place() owns the parent's descriptor and lives until the whole
  // expression ends, which keeps the borrowed descriptor open during the removal.
  HostFileSystem::removeItem(place("cannot remove").place());
}

std::vector<std::string> HostFile::contentsOfDirectory() const {
  const vnp::posix::Descriptor directory = openBelowRoot(O_PATH | O_DIRECTORY, "cannot list");
  return HostFileSystem::entries(directory.get(), path_);
}

Bytes HostFile::contentsOfFile() const {
  // Only a regular file is read: a FIFO put in a container must not hang the reader.
  const vnp::posix::Descriptor file = openForReading();
  vnp::posix::FileFailure failure;
  const auto contents = vnp::posix::readRegularFile(file, std::numeric_limits<std::size_t>::max() - 1, &failure);
  // A failure may leave errno at zero, and an error code of zero would read as success, so EIO
  // stands in.
  if (!contents) failContained("cannot read", path_, errno ? errno : EIO);
  return Bytes(contents->begin(), contents->end());
}

vnp::posix::Descriptor HostFile::openForReading() const {
  const vnp::posix::Descriptor root = openRoot();
  // With a final slash the open also asks for a directory, so a regular file named as "log/" is
  // refused rather than read.
  vnp::posix::Descriptor file = vnp::posix::openRegularFileBeneath(root.get(), pathBelowRoot(below_.size()),
                                                                   O_RDONLY | (namesFolder_ ? O_DIRECTORY : 0));
  if (file) return file;
  if (errno == EXDEV) throw FileContainerError(FileContainerError::LinkOutOfContainer{description()});
  failContained("cannot read", path_, errno);
}

void HostFile::createDirectory() const {
  // The root's own parents are the host's; below it every directory is made beneath it.
  const std::string rootPath = withoutDotComponents(root_);
  struct stat status {};
  // lstat makes a dangling link count as present: nothing is created through it, and openRoot()
  // refuses it below.
  if (::lstat(rootPath.c_str(), &status) != 0 && errno == ENOENT) {
    std::error_code error;
    fs::create_directories(rootPath, error);
    if (error) failContained("cannot create directory", root_, error.value());
  }
  // No deeper than a resolution from the root reaches, before anything is made.
  if (pathBelowRoot(below_.size()).size() >= PATH_MAX) failContained("cannot create directory", path_, ENAMETOOLONG);
  const vnp::posix::Descriptor root = openRoot();
  // The walk replaces, and so closes, its current directory at each step; a duplicate keeps the
  // root open for resolving links from it.
  vnp::posix::Descriptor current = vnp::posix::duplicate(root.get());
  if (!current) failContained("cannot create directory", path_, errno);
  // The count is also the length of the prefix reached: for "a/b", 1 makes a in the root and 2
  // makes b in a.
  for (std::size_t count = 1; count <= below_.size(); ++count) {
    const std::string& name = below_[count - 1];
    // An existing name may be a directory, a link or a file; the open that follows decides which
    // are acceptable.
    if (::mkdirat(current.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
      failContained("cannot create directory", path_, errno);
    }
    // Each directory is opened from its parent without following a link; a link there (the
    // app's, or one put there since) is resolved from the root, beneath it.
    vnp::posix::Descriptor next(::openat(current.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // ENOTDIR covers both a link and a plain file. The second open settles it: a link to a
    // directory inside the root succeeds, a file fails again.
    if (!next && errno == ENOTDIR)
      next = vnp::posix::openBeneath(root.get(), pathBelowRoot(count), O_PATH | O_DIRECTORY);
    if (!next && errno == EXDEV) throw FileContainerError(FileContainerError::LinkOutOfContainer{description()});
    // A name held by something other than a directory is told as already existing.
    if (!next) failContained("cannot create directory", path_, errno == ENOTDIR ? EEXIST : errno);
    current = std::move(next);
  }
}

FileExistence HostFile::fileExists() const {
  try {
    return resolvedExistence();
  } catch (const std::exception&) {
    return {};
  }
}

FileExistence HostFile::resolvedExistence() const {
  vnp::posix::Descriptor root;
  try {
    root = openRoot();
  } catch (const fs::filesystem_error& error) {
    // No root, no item in it.
    if (error.code() == std::errc::no_such_file_or_directory) return {};
    throw;
  }
  const std::string relative = pathBelowRoot(below_.size());
  vnp::posix::Descriptor item =
      vnp::posix::openBeneath(root.get(), relative, O_PATH | (namesFolder_ ? O_DIRECTORY : 0));
  // EXDEV does not say which component led out. For a link to "/etc", the no-follow retry succeeds
  // on "link" but fails on "link/hosts". A path named as a folder has to follow its final link, so
  // it gets no retry.
  if (!item && errno == EXDEV && !namesFolder_) {
    // A final link that leads out is an item all the same, though not a directory.
    if (vnp::posix::openBeneath(root.get(), relative, O_PATH | O_NOFOLLOW)) return {true, false};
    // The retry may have changed errno; restoring it leads to the link error below and not to "no
    // such item".
    errno = EXDEV;
  }
  if (!item && errno == ENOENT) return {};
  if (!item && errno == EXDEV) throw FileContainerError(FileContainerError::LinkOutOfContainer{description()});
  if (!item) failContained("cannot resolve", path_, errno);
  struct stat status {};
  if (::fstat(item.get(), &status) != 0) failContained("cannot resolve", path_, errno);
  return {true, S_ISDIR(status.st_mode)};
}

void HostFile::move(const ContainedFile& to) const {
  const auto* destination = dynamic_cast<const HostFile*>(&to);
  if (!destination) throw FileContainerError(FileContainerError::DestinationNotOnHostFilesystem{to.description()});
  refuseOnRoot("move(to:)");
  destination->refuseOnRoot("move(to:)");
  requireNamedItem("cannot move");
  // The destination need not exist yet, so a final slash is not checked against the disk here; the
  // source's type is checked for it below.
  destination->requireNamedItem("cannot move to", false);
  const HostFileSystem::OpenPlace from = place("cannot move");
  if (destination->namesFolder_) {
    // Only a folder goes to a place named as one.
    struct stat status {};
    // The link itself would be moved, so a link to a folder does not count as a folder here.
    if (::fstatat(from.directory.get(), from.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      failContained("cannot move", path_, errno);
    }
    if (!S_ISDIR(status.st_mode)) failContained("cannot move", destination->path_, ENOTDIR);
  }
  HostFileSystem::moveItem(from.place(), destination->place("cannot move").place());
}

void HostFile::populate(const std::string& withContentsOfHostPath) const {
  refuseOnRoot("populate(withContentsOfHostPath:)");
  // Copies straight to the final name; replaceWithCopyOf() is the variant that stages the copy
  // first.
  HostFileSystem::copyItem(HostFileSystem::onHost(withContentsOfHostPath).place(), place("cannot copy").place());
}

void HostFile::replaceWithCopyOf(const std::string& hostPath) const {
  refuseOnRoot("populate(withContentsOfHostPath:)");
  const HostFileSystem::OpenPlace item = place("cannot copy");
  const std::string partialName = HostFileSystem::partialName(item.name);
  // The temporary name shares the item's parent descriptor, so both names lie in one directory and
  // the item must outlive this value. The length swaps one name for the other: for "a/b" and a
  // 10-character temporary name it is 3 - 1 + 10 = 12.
  const HostFileSystem::Place partial{
      item.directory.get(), partialName,
      vnp::fnd::appendingPathComponent(vnp::fnd::deletingLastPathComponent(path_), partialName),
      item.reach - item.name.size() + partialName.size()};
  // What is left under the temporary name goes; if that fails too, the copy's own failure is the
  // one told.
  const auto removeIgnoringFailure = [&partial](void (*remove)(const HostFileSystem::Place&)) {
    try {
      remove(partial);
    } catch (const std::exception&) {
    }
  };
  try {
    HostFileSystem::copyItem(HostFileSystem::onHost(hostPath).place(), partial);
  } catch (...) {
    removeIgnoringFailure(&HostFileSystem::removeCopy);
    throw;
  }
  try {
    HostFileSystem::replaceItem(partial, item.place());
  } catch (...) {
    // Once exchanged, the old item is what is left there.
    removeIgnoringFailure(&HostFileSystem::removeItem);
    throw;
  }
}

// The root is not refused here: place() describes it as ".", so a whole container can be copied
// out.
void HostFile::populateHostPath(const std::string& withContents) const {
  HostFileSystem::copyItem(place("cannot copy").place(), HostFileSystem::onHost(withContents).place(),
                           HostFileSystem::Modes::asNew);
}

std::shared_ptr<ContainedFile> HostFile::file(const std::string& byAppendingPathComponent) const {
  requireContainedPath(byAppendingPathComponent);
  std::vector<std::string> components = pathComponents(byAppendingPathComponent);
  bool namesFolder = namesFolder_;
  bool endsInDot = endsInDot_;
  // An empty path keeps this item's own flags. Otherwise "a/." sets both, "a/" sets the folder
  // flag alone, and "a" clears both.
  if (!components.empty()) {
    endsInDot = components.back() == ".";
    namesFolder = endsInDot || byAppendingPathComponent.back() == '/';
  }
  std::vector<std::string> below = below_;
  for (auto& component : components) {
    // A leading "/" means the item itself, not the host's root: "/b/./c" asked of a gives a, b, c.
    if (component != "/" && component != ".") below.push_back(std::move(component));
  }
  // The root is passed on unchanged, so items reached through several calls are still resolved
  // from the same root.
  return std::shared_ptr<HostFile>(new HostFile(vnp::fnd::appendingPathComponent(path_, byAppendingPathComponent),
                                                root_, std::move(below), namesFolder, endsInDot));
}

// MappedHostFile

std::vector<std::string> MappedHostFile::names() const {
  std::vector<std::string> names;
  for (const auto& [name, path] : mappingPaths_) names.push_back(name);
  return names;
}

void MappedHostFile::removeItem() const {
  throw FileContainerError(FileContainerError::UnsupportedOnVirtualRoot{"removeItem()"});
}

std::vector<std::string> MappedHostFile::contentsOfDirectory() const { return names(); }

Bytes MappedHostFile::contentsOfFile() const {
  throw FileContainerError(FileContainerError::UnsupportedOnVirtualRoot{"contentsOfFile()"});
}

void MappedHostFile::createDirectory() const {
  throw FileContainerError(FileContainerError::UnsupportedOnVirtualRoot{"createDirectory()"});
}

void MappedHostFile::move(const ContainedFile&) const {
  throw FileContainerError(FileContainerError::MovingUnsupportedOnVirtualRoot{});
}

void MappedHostFile::populate(const std::string&) const {
  throw FileContainerError(FileContainerError::UnsupportedOnVirtualRoot{"populate(withContentsOfHostPath:)"});
}

void MappedHostFile::populateHostPath(const std::string&) const {
  throw FileContainerError(FileContainerError::UnsupportedOnVirtualRoot{"populateHostPath(withContents:)"});
}

std::shared_ptr<ContainedFile> MappedHostFile::file(const std::string& byAppendingPathComponent) const {
  requireContainedPath(byAppendingPathComponent);
  const std::vector<std::string> components = pathComponents(byAppendingPathComponent);
  if (components.empty() || (components.size() == 1 && (components[0] == "." || components[0] == "/"))) {
    return std::make_shared<MappedHostFile>(mappingPaths_);
  }
  // The path must begin with the entry name itself: in "/Docs/a" the first component is "/", and
  // that is what gets looked up.
  const auto entry = mappingPaths_.find(components[0]);
  if (entry == mappingPaths_.end())
    throw FileContainerError(FileContainerError::InvalidRootPath{components[0], names()});
  // Each entry is a container root of its own; the rest keeps its final "/" or ".".
  const std::size_t slash = byAppendingPathComponent.find('/');
  // For "Docs/a/b" the rest is "/a/b", which gives a, b below the mapped directory; "Docs" alone
  // gives that directory as a root. The temporary host item may go, as the result holds its own
  // copies.
  return HostFile(entry->second).file(slash == std::string::npos ? "" : byAppendingPathComponent.substr(slash));
}

std::string MappedHostFile::description() const {
  // Messages list the entry names but not the host directories behind them.
  return "Root mapping: " + CollectionInformation::oneLineDescription(names());
}

}  // namespace vn
