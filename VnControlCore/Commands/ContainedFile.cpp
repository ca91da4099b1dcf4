#include "VnControlCore/Commands/ContainedFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <system_error>

#include "VnControlCore/Commands/FileContainerError.h"
#include "VnControlCore/Commands/HostFileSystem.h"
#include "VnControlCore/Utility/CollectionInformation.h"
#include "vnp/fnd/Path.h"
#include "vnp/posix/File.h"

namespace vn {

namespace fs = std::filesystem;

namespace {

// Container paths come from callers and name things below a root: one that could climb above it
// is refused whole rather than shortened.
void requireContainedPath(const std::string& path) {
  if (path.find('\0') != std::string::npos) throw FileContainerError::pathOutsideContainer(path);
  const std::vector<std::string> components = pathComponents(path);
  if (std::find(components.begin(), components.end(), "..") != components.end()) {
    throw FileContainerError::pathOutsideContainer(path);
  }
}

[[noreturn]] void fail(const char* what, const std::string& path, int errorNumber) {
  throw fs::filesystem_error(what, path, std::error_code(errorNumber, std::generic_category()));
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
    if (end > position) components.push_back(path.substr(position, end - position));
    position = end + 1;
  }
  return components;
}

// HostFile

void HostFile::removeItem() const { HostFileSystem::removeItem(path_); }

std::vector<std::string> HostFile::contentsOfDirectory() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path_)) names.push_back(entry.path().filename().string());
  return names;
}

Bytes HostFile::contentsOfFile() const {
  // Only a regular file is read: a FIFO put in a container must not hang the reader.
  vnp::posix::FileFailure failure;
  const auto contents = vnp::posix::readRegularFile(path_, std::numeric_limits<std::size_t>::max() - 1, &failure);
  if (!contents) fail("cannot read", path_, errno ? errno : EIO);
  return Bytes(contents->begin(), contents->end());
}

void HostFile::createDirectory() const {
  std::error_code error;
  fs::create_directories(path_, error);
  if (error) fail("cannot create directory", path_, error.value());
  if (!fs::is_directory(path_, error)) fail("cannot create directory", path_, EEXIST);
}

FileExistence HostFile::fileExists() const {
  struct stat status {};
  if (::stat(path_.c_str(), &status) != 0) return {};
  return {true, S_ISDIR(status.st_mode)};
}

void HostFile::move(const ContainedFile& to) const {
  const auto* destination = dynamic_cast<const HostFile*>(&to);
  if (!destination) throw FileContainerError::destinationNotOnHostFilesystem(to.description());
  HostFileSystem::moveItem(path_, destination->path_);
}

void HostFile::populate(const std::string& withContentsOfHostPath) const {
  HostFileSystem::copyItem(withContentsOfHostPath, path_);
}

void HostFile::populateHostPath(const std::string& withContents) const {
  HostFileSystem::copyItem(path_, withContents);
}

std::shared_ptr<ContainedFile> HostFile::file(const std::string& byAppendingPathComponent) const {
  requireContainedPath(byAppendingPathComponent);
  return std::make_shared<HostFile>(vnp::fnd::appendingPathComponent(path_, byAppendingPathComponent));
}

// MappedHostFile

std::vector<std::string> MappedHostFile::names() const {
  std::vector<std::string> names;
  for (const auto& [name, path] : mappingPaths_) names.push_back(name);
  return names;
}

void MappedHostFile::removeItem() const { throw FileContainerError::unsupportedOnVirtualRoot("removeItem()"); }

std::vector<std::string> MappedHostFile::contentsOfDirectory() const { return names(); }

Bytes MappedHostFile::contentsOfFile() const { throw FileContainerError::unsupportedOnVirtualRoot("contentsOfFile()"); }

void MappedHostFile::createDirectory() const {
  throw FileContainerError::unsupportedOnVirtualRoot("createDirectory()");
}

void MappedHostFile::move(const ContainedFile&) const { throw FileContainerError::movingUnsupportedOnVirtualRoot(); }

void MappedHostFile::populate(const std::string&) const {
  throw FileContainerError::unsupportedOnVirtualRoot("populate(withContentsOfHostPath:)");
}

void MappedHostFile::populateHostPath(const std::string&) const {
  throw FileContainerError::unsupportedOnVirtualRoot("populateHostPath(withContents:)");
}

std::shared_ptr<ContainedFile> MappedHostFile::file(const std::string& byAppendingPathComponent) const {
  requireContainedPath(byAppendingPathComponent);
  const std::vector<std::string> components = pathComponents(byAppendingPathComponent);
  if (components.empty() || (components.size() == 1 && (components[0] == "." || components[0] == "/"))) {
    return std::make_shared<MappedHostFile>(mappingPaths_);
  }
  const auto entry = mappingPaths_.find(components[0]);
  if (entry == mappingPaths_.end()) throw FileContainerError::invalidRootPath(components[0], names());
  std::string rest;
  for (std::size_t i = 1; i < components.size(); ++i) rest = vnp::fnd::appendingPathComponent(rest, components[i]);
  return std::make_shared<HostFile>(vnp::fnd::appendingPathComponent(entry->second, rest));
}

std::string MappedHostFile::description() const {
  return "Root mapping: " + CollectionInformation::oneLineDescription(names());
}

}  // namespace vn
