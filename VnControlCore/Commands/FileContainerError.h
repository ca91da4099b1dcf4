// The failures of file containers and of the files inside them.
#pragma once

#include <exception>
#include <string>
#include <variant>
#include <vector>

#include "VnControlCore/Errors/Error.h"

namespace vn {

class FileContainerError : public Error {
 public:
  // Cases with an underlying error carry it as the error's own underlying error.
  struct CopyIntoContainerFailed {
    std::string source;
    std::string destination;
  };
  struct SourceDoesNotExist {
    std::string source;
  };
  struct TemporaryDirectoryCreationFailed {};
  struct RemovalBeforeOverwriteFailed {
    std::string path;
  };
  struct CopyOutOfContainerFailed {
    std::string source;
    std::string destination;
  };
  struct NotOnLocalFilesystem {
    std::string file;
  };
  struct DirectoryCreationFailed {
    std::string directory;
  };
  struct MoveFailed {
    std::string source;
    std::string destination;
  };
  struct RemovalFailed {
    std::string path;
  };
  struct UnsupportedForProvisioningProfiles {
    std::string operation;
  };
  struct DestinationNotOnHostFilesystem {
    std::string destination;
  };
  struct UnsupportedOnVirtualRoot {
    std::string operation;
  };
  struct InvalidRootPath {
    std::string component;
    std::vector<std::string> available;
  };
  struct MovingUnsupportedOnVirtualRoot {};
  // A container path with a ".." component or a NUL byte: it could name something above the
  // container's root, so it is never resolved.
  struct PathOutsideContainer {
    std::string path;
  };
  // A symbolic link on the way to the item, or the item as a final link followed, or the root
  // itself, leads out of the container: apps inside the simulator put what links they like there.
  struct LinkOutOfContainer {
    std::string item;
  };
  // Removing or moving a container's own root would take the whole container away.
  struct RootOfContainer {
    std::string operation;
  };
  using Case = std::variant<CopyIntoContainerFailed, SourceDoesNotExist, TemporaryDirectoryCreationFailed,
                            RemovalBeforeOverwriteFailed, CopyOutOfContainerFailed, NotOnLocalFilesystem,
                            DirectoryCreationFailed, MoveFailed, RemovalFailed, UnsupportedForProvisioningProfiles,
                            DestinationNotOnHostFilesystem, UnsupportedOnVirtualRoot, InvalidRootPath,
                            MovingUnsupportedOnVirtualRoot, PathOutsideContainer, LinkOutOfContainer, RootOfContainer>;

  explicit FileContainerError(Case errorCase, std::exception_ptr underlying = nullptr);

  static FileContainerError copyIntoContainerFailed(std::string source, std::string destination,
                                                    std::exception_ptr underlying);
  static FileContainerError sourceDoesNotExist(std::string source);
  static FileContainerError temporaryDirectoryCreationFailed(std::exception_ptr underlying);
  static FileContainerError removalBeforeOverwriteFailed(std::string path, std::exception_ptr underlying);
  static FileContainerError copyOutOfContainerFailed(std::string source, std::string destination,
                                                     std::exception_ptr underlying);
  static FileContainerError notOnLocalFilesystem(std::string file);
  static FileContainerError directoryCreationFailed(std::string directory, std::exception_ptr underlying);
  static FileContainerError moveFailed(std::string source, std::string destination, std::exception_ptr underlying);
  static FileContainerError removalFailed(std::string path, std::exception_ptr underlying);
  static FileContainerError unsupportedForProvisioningProfiles(std::string operation);
  static FileContainerError destinationNotOnHostFilesystem(std::string destination);
  static FileContainerError unsupportedOnVirtualRoot(std::string operation);
  static FileContainerError invalidRootPath(std::string component, std::vector<std::string> available);
  static FileContainerError movingUnsupportedOnVirtualRoot();
  static FileContainerError pathOutsideContainer(std::string path);
  static FileContainerError linkOutOfContainer(std::string item);
  static FileContainerError rootOfContainer(std::string operation);

  const Case& value() const { return case_; }

 private:
  Case case_;
};

}  // namespace vn
