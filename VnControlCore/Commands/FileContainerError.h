// The failures of file containers and of the files inside them.
#pragma once

#include <exception>
#include <string>
#include <variant>
#include <vector>

#include "VnControlCore/Errors/Error.h"

namespace vn {

struct FileContainerErrorCases {
  // A case's underlying error follows its sentence after ": ".
  struct CopyIntoContainerFailed {
    std::string source;
    std::string destination;
    std::exception_ptr underlying;
  };
  struct SourceDoesNotExist {
    std::string source;
  };
  struct TemporaryDirectoryCreationFailed {
    std::exception_ptr underlying;
  };
  struct RemovalBeforeOverwriteFailed {
    std::string path;
    std::exception_ptr underlying;
  };
  struct CopyOutOfContainerFailed {
    std::string source;
    std::string destination;
    std::exception_ptr underlying;
  };
  struct NotOnLocalFilesystem {
    std::string file;
  };
  struct DirectoryCreationFailed {
    std::string directory;
    std::exception_ptr underlying;
  };
  struct MoveFailed {
    std::string source;
    std::string destination;
    std::exception_ptr underlying;
  };
  struct RemovalFailed {
    std::string path;
    std::exception_ptr underlying;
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
  // A copy in takes the name of the host path's last component; a path such as "dir/." or "/"
  // has none of its own, and would name the destination itself.
  struct HostPathNamesNoItem {
    std::string path;
  };
  using Case = std::variant<
      CopyIntoContainerFailed, SourceDoesNotExist, TemporaryDirectoryCreationFailed, RemovalBeforeOverwriteFailed,
      CopyOutOfContainerFailed, NotOnLocalFilesystem, DirectoryCreationFailed, MoveFailed, RemovalFailed,
      UnsupportedForProvisioningProfiles, DestinationNotOnHostFilesystem, UnsupportedOnVirtualRoot, InvalidRootPath,
      MovingUnsupportedOnVirtualRoot, PathOutsideContainer, LinkOutOfContainer, RootOfContainer, HostPathNamesNoItem>;

  static std::string describe(const Case& value);
};

class FileContainerError : public CaseError<FileContainerErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace vn
