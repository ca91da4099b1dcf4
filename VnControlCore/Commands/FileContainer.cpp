#include "VnControlCore/Commands/FileContainer.h"

#include <cerrno>
#include <filesystem>
#include <limits>
#include <system_error>

#include "VnControlCore/Async/Perform.h"
#include "VnControlCore/Commands/FileContainerError.h"
#include "VnControlCore/Commands/FileContainerTailOperation.h"
#include "VnControlCore/Commands/HostFileSystem.h"
#include "VnControlCore/Subprocess/HostSubprocessLauncher.h"
#include "VnControlCore/Subprocess/SubprocessLaunch.h"
#include "vnp/fnd/Path.h"
#include "vnp/posix/Descriptor.h"
#include "vnp/posix/File.h"

namespace vn::FileContainer {

namespace fs = std::filesystem;

namespace {

void removeIgnoringFailure(const fs::path& path, void (*remove)(const HostFileSystem::Place&)) {
  try {
    remove(HostFileSystem::onHost(path).place());
  } catch (const std::exception&) {
    // Nothing was made there, or it cannot go: the failure that led here is the one told.
  }
}

[[noreturn]] void failOnHost(const char* what, const std::string& path, std::errc error) {
  throw fs::filesystem_error(what, path, std::make_error_code(error));
}

// The folder a copy goes into, made when missing; a path the resolution refuses (a file named as
// a folder) says why.
void prepareDestination(const ContainedFile& directory) {
  const auto* hostItem = dynamic_cast<const HostFile*>(&directory);
  const FileExistence existence = hostItem ? hostItem->resolvedExistence() : directory.fileExists();
  if (!existence.exists) directory.createDirectory();
}

// The copy goes under a temporary name beside the destination first and takes the old item's
// place only when complete, so a failed copy leaves the old item as it was.
void copyIn(const ContainedFile& root, const std::string& hostPath, const std::string& containerPath) {
  // The copy is named after the host item; a path without a name of its own ("dir/.", "/") would
  // name the destination itself, which the copy would then replace.
  const std::string name = vnp::fnd::lastPathComponent(hostPath);
  if (name.empty() || name == "." || name == "/") {
    throw FileContainerError(FileContainerError::HostPathNamesNoItem{hostPath});
  }
  const std::shared_ptr<ContainedFile> directory = root.file(containerPath);
  try {
    prepareDestination(*directory);
  } catch (const FileContainerError&) {
    // The container's own refusals (a link that leads out, a virtual root) are told as they are.
    throw;
  } catch (...) {
    throw FileContainerError(
        FileContainerError::CopyIntoContainerFailed{hostPath, containerPath, std::current_exception()});
  }
  const std::shared_ptr<ContainedFile> item = directory->file(name);
  try {
    if (const auto* hostItem = dynamic_cast<const HostFile*>(item.get())) {
      hostItem->replaceWithCopyOf(hostPath);
    } else {
      // Not a host item: nothing to stage beside, the item itself refuses.
      item->populate(hostPath);
    }
  } catch (...) {
    throw FileContainerError(
        FileContainerError::CopyIntoContainerFailed{hostPath, containerPath, std::current_exception()});
  }
}

// The host path a copy out goes to, without its trailing "/" and "/." components. A path that
// ends so names a folder: one that names another item is refused, as the host's calls refuse it.
std::string hostDestination(const std::string& hostPath) {
  if (hostPath.empty()) failOnHost("cannot copy to an empty host path", hostPath, std::errc::no_such_file_or_directory);
  std::string destination = HostFileSystem::withoutTrailingSeparators(hostPath);
  while (destination.ends_with("/.")) {
    destination = HostFileSystem::withoutTrailingSeparators(destination.substr(0, destination.size() - 1));
  }
  std::error_code error;
  if (destination != hostPath && fs::exists(destination, error) && !fs::is_directory(destination, error)) {
    failOnHost("cannot copy into", hostPath, std::errc::not_a_directory);
  }
  return destination;
}

std::string copyOut(const ContainedFile& root, const std::string& containerPath, const std::string& hostPath) {
  const std::shared_ptr<ContainedFile> source = root.file(containerPath);
  FileExistence existence;
  try {
    // A path the resolution refuses is told as such, not as one that names nothing.
    const auto* hostItem = dynamic_cast<const HostFile*>(source.get());
    existence = hostItem ? hostItem->resolvedExistence() : source->fileExists();
  } catch (...) {
    throw FileContainerError(
        FileContainerError::CopyOutOfContainerFailed{source->description(), hostPath, std::current_exception()});
  }
  if (!existence.exists) throw FileContainerError(FileContainerError::SourceDoesNotExist{source->description()});
  std::string target;
  try {
    target = hostDestination(hostPath);
    if (!existence.isDirectory) {
      std::error_code error;
      fs::create_directories(target, error);
      // What stands in the way is an item that is no folder, not the making of one.
      if (error == std::errc::file_exists) error = std::make_error_code(std::errc::not_a_directory);
      if (error) throw fs::filesystem_error("cannot create directory", target, error);
      target = vnp::fnd::appendingPathComponent(target, vnp::fnd::lastPathComponent(containerPath));
    }
  } catch (...) {
    throw FileContainerError(
        FileContainerError::CopyOutOfContainerFailed{source->description(), hostPath, std::current_exception()});
  }
  const fs::path partial = fs::path(target).parent_path() / HostFileSystem::partialName(fs::path(target).filename());
  try {
    source->populateHostPath(partial);
  } catch (...) {
    removeIgnoringFailure(partial, &HostFileSystem::removeCopy);
    throw FileContainerError(
        FileContainerError::CopyOutOfContainerFailed{source->description(), target, std::current_exception()});
  }
  std::error_code ignored;
  const bool replacing = fs::exists(fs::symlink_status(target, ignored));
  try {
    const HostFileSystem::OpenPlace from = HostFileSystem::onHost(partial);
    const HostFileSystem::OpenPlace to = HostFileSystem::onHost(target);
    if (replacing) {
      HostFileSystem::replaceItem(from.place(), to.place());
    } else {
      HostFileSystem::moveItem(from.place(), to.place());
    }
  } catch (...) {
    // Once exchanged, the old item is what is left there.
    removeIgnoringFailure(partial, &HostFileSystem::removeItem);
    if (replacing)
      throw FileContainerError(FileContainerError::RemovalBeforeOverwriteFailed{target, std::current_exception()});
    throw FileContainerError(
        FileContainerError::CopyOutOfContainerFailed{source->description(), target, std::current_exception()});
  }
  return hostPath;
}

void createDirectoryAt(const ContainedFile& root, const std::string& containerPath) {
  const std::shared_ptr<ContainedFile> item = root.file(containerPath);
  try {
    item->createDirectory();
  } catch (...) {
    throw FileContainerError(
        FileContainerError::DirectoryCreationFailed{item->description(), std::current_exception()});
  }
}

void moveItem(const ContainedFile& root, const std::string& from, const std::string& to) {
  const std::shared_ptr<ContainedFile> source = root.file(from);
  const std::shared_ptr<ContainedFile> destination = root.file(to);
  try {
    source->move(*destination);
  } catch (...) {
    throw FileContainerError(
        FileContainerError::MoveFailed{source->description(), destination->description(), std::current_exception()});
  }
}

void removeItem(const ContainedFile& root, const std::string& containerPath) {
  const std::shared_ptr<ContainedFile> item = root.file(containerPath);
  try {
    item->removeItem();
  } catch (...) {
    throw FileContainerError(FileContainerError::RemovalFailed{item->description(), std::current_exception()});
  }
}

// The file is opened here, beneath its container's root, and the child follows that open file:
// a path handed to it would be resolved again, through whatever links an app has put there since.
std::shared_ptr<const vnp::posix::Descriptor> fileToFollow(const ContainedFile& root,
                                                           const std::string& containerPath) {
  const std::shared_ptr<ContainedFile> item = root.file(containerPath);
  const auto* hostItem = dynamic_cast<const HostFile*>(item.get());
  if (!hostItem) throw FileContainerError(FileContainerError::NotOnLocalFilesystem{item->description()});
  return std::make_shared<const vnp::posix::Descriptor>(hostItem->openForReading());
}

Task<std::shared_ptr<FileContainerTailOperation>> followFile(std::shared_ptr<ContainedFile> root,
                                                             vnp::dispatch::Queue queue, std::string containerPath,
                                                             std::shared_ptr<DataConsumer> consumer) {
  const std::shared_ptr<const vnp::posix::Descriptor> file =
      co_await perform(queue, [root, containerPath] { return fileToFollow(*root, containerPath); });
  // Named by its standard input's path, the file is followed as a named one (by change
  // notification, not by polling).
  Subprocess follow{"/usr/bin/tail", {"-c+1", "-f", "/dev/fd/0"}, Subprocess::Environment::zebDefault()};
  RunningSubprocess running =
      co_await launch(std::move(follow), std::make_shared<HostSubprocessLauncher>(),
                      Subprocess::Output<>::consumer(std::move(consumer)), Subprocess::Output<>::nullDevice(),
                      Subprocess::Input::file(file), nullptr);
  co_return std::make_shared<FileContainerTailOperation>(std::move(running));
}

// Only a regular file is read: a FIFO must not hang the reader.
Bytes hostFileContents(const std::string& path) {
  vnp::posix::FileFailure failure;
  const auto contents = vnp::posix::readRegularFile(path, std::numeric_limits<std::size_t>::max() - 1, &failure);
  if (!contents) {
    throw fs::filesystem_error("cannot read", path, std::error_code(errno ? errno : EIO, std::generic_category()));
  }
  return Bytes(contents->begin(), contents->end());
}

[[noreturn]] void unsupported(const char* operation) {
  throw FileContainerError(FileContainerError::UnsupportedForProvisioningProfiles{operation});
}

}  // namespace

// ContainedRoot

std::shared_ptr<ContainedRoot> ContainedRoot::withBasePath(std::string basePath) {
  return std::make_shared<ContainedRoot>(std::make_shared<HostFile>(std::move(basePath)),
                                         vnp::dispatch::DedicatedQueue(queueLabel));
}

std::shared_ptr<ContainedRoot> ContainedRoot::withPathMapping(FilePathMapping pathMapping) {
  return std::make_shared<ContainedRoot>(std::make_shared<MappedHostFile>(std::move(pathMapping)),
                                         vnp::dispatch::DedicatedQueue(queueLabel));
}

ContainedRoot::ContainedRoot(std::shared_ptr<ContainedFile> rootFile, vnp::dispatch::Queue queue)
    : rootFile_(std::move(rootFile)), queue_(std::move(queue)) {}

Task<void> ContainedRoot::copyFromHost(std::string hostPath, std::string toContainer) {
  return perform(queue_, [root = rootFile_, hostPath = std::move(hostPath), toContainer = std::move(toContainer)] {
    copyIn(*root, hostPath, toContainer);
  });
}

Task<std::string> ContainedRoot::copyFromContainer(std::string containerPath, std::string toHost) {
  return perform(queue_, [root = rootFile_, containerPath = std::move(containerPath), toHost = std::move(toHost)] {
    return copyOut(*root, containerPath, toHost);
  });
}

Task<std::shared_ptr<FileContainerTailOperation>> ContainedRoot::tail(std::string containerPath,
                                                                      std::shared_ptr<DataConsumer> to) {
  return followFile(rootFile_, queue_, std::move(containerPath), std::move(to));
}

Task<void> ContainedRoot::createDirectory(std::string containerPath) {
  return perform(queue_, [root = rootFile_, containerPath = std::move(containerPath)] {
    createDirectoryAt(*root, containerPath);
  });
}

Task<void> ContainedRoot::move(std::string from, std::string to) {
  return perform(queue_, [root = rootFile_, from = std::move(from), to = std::move(to)] { moveItem(*root, from, to); });
}

Task<void> ContainedRoot::remove(std::string containerPath) {
  return perform(queue_,
                 [root = rootFile_, containerPath = std::move(containerPath)] { removeItem(*root, containerPath); });
}

Task<std::vector<std::string>> ContainedRoot::contents(std::string ofDirectory) {
  return perform(queue_, [root = rootFile_, ofDirectory = std::move(ofDirectory)] {
    return root->file(ofDirectory)->contentsOfDirectory();
  });
}

// ProvisioningProfile

Task<void> ProvisioningProfile::copyFromHost(std::string hostPath, std::string) {
  // The read blocks, so it runs on a thread of its own.
  Bytes profile = co_await perform(vnp::dispatch::DedicatedQueue(ContainedRoot::queueLabel),
                                   [hostPath] { return hostFileContents(hostPath); });
  co_await commands_->install(std::move(profile));
}

Task<std::string> ProvisioningProfile::copyFromContainer(std::string, std::string) {
  unsupported("copy(fromContainer:toHost:)");
  co_return std::string();
}

Task<std::shared_ptr<FileContainerTailOperation>> ProvisioningProfile::tail(std::string,
                                                                            std::shared_ptr<DataConsumer>) {
  unsupported("tail(_:to:)");
  co_return nullptr;
}

Task<void> ProvisioningProfile::createDirectory(std::string) {
  unsupported("createDirectory(_:)");
  co_return;
}

Task<void> ProvisioningProfile::move(std::string, std::string) {
  unsupported("move(from:to:)");
  co_return;
}

Task<void> ProvisioningProfile::remove(std::string containerPath) {
  co_await commands_->remove(std::move(containerPath));
}

Task<std::vector<std::string>> ProvisioningProfile::contents(std::string) {
  std::vector<vnp::cf::Dict> profiles = co_await commands_->all();
  std::vector<std::string> identifiers;
  for (const auto& profile : profiles) {
    const auto entry = profile.find("UUID");
    if (entry == profile.end()) continue;
    if (const auto* uuid = entry->second.get<std::string>()) identifiers.push_back(*uuid);
  }
  co_return identifiers;
}

}  // namespace vn::FileContainer
