#include "VnControlCore/Commands/FileContainerError.h"

#include "VnControlCore/Errors/Overloaded.h"
#include "VnControlCore/Text/CollectionInformation.h"

namespace vn {

namespace {

using E = FileContainerError;

// A NUL byte would cut the message short wherever it is printed as a C string.
std::string visiblePath(const std::string& path) {
  std::string text;
  for (char c : path) text += c == '\0' ? std::string("\\0") : std::string(1, c);
  return text;
}

std::string describe(const E::Case& errorCase) {
  return std::visit(
      Overloaded{
          [](const E::CopyIntoContainerFailed& c) {
            return "Could not copy from " + c.source + " to " + c.destination;
          },
          [](const E::SourceDoesNotExist& c) { return "Source path does not exist: " + c.source; },
          [](const E::TemporaryDirectoryCreationFailed&) {
            return std::string("Could not create temporary directory");
          },
          [](const E::RemovalBeforeOverwriteFailed& c) { return "Could not remove " + c.path; },
          [](const E::CopyOutOfContainerFailed& c) {
            return "Could not copy from " + c.source + " to " + c.destination;
          },
          [](const E::NotOnLocalFilesystem& c) {
            return "Cannot tail " + c.file + ", it is not on the local filesystem";
          },
          [](const E::DirectoryCreationFailed& c) { return "Could not create directory " + c.directory; },
          [](const E::MoveFailed& c) { return "Could not move item at " + c.source + " to " + c.destination; },
          [](const E::RemovalFailed& c) { return "Could not remove item at path " + c.path; },
          [](const E::UnsupportedForProvisioningProfiles& c) {
            return c.operation + " is not implemented for provisioning profiles";
          },
          [](const E::DestinationNotOnHostFilesystem& c) {
            return "Cannot move to " + c.destination + ", it is not on the host filesystem";
          },
          [](const E::UnsupportedOnVirtualRoot& c) {
            return c.operation + " does not operate on root virtual containers";
          },
          [](const E::InvalidRootPath& c) {
            return "'" + visiblePath(c.component) + "' is not a valid root path out of " +
                   CollectionInformation::oneLineDescription(c.available);
          },
          [](const E::MovingUnsupportedOnVirtualRoot&) {
            return std::string("Moving files does not work on root virtual containers");
          },
          [](const E::PathOutsideContainer& c) {
            return "'" + visiblePath(c.path) +
                   "' is not a path inside the container: \"..\" components and NUL bytes are refused";
          },
          [](const E::LinkOutOfContainer& c) { return c.item + " leads out of its container through a symbolic link"; },
          [](const E::RootOfContainer& c) { return c.operation + " does not operate on a container's root"; },
      },
      errorCase);
}

}  // namespace

FileContainerError::FileContainerError(Case errorCase, std::exception_ptr underlying)
    : Error(describe(errorCase), std::move(underlying)), case_(std::move(errorCase)) {}

E E::copyIntoContainerFailed(std::string source, std::string destination, std::exception_ptr underlying) {
  return E(CopyIntoContainerFailed{std::move(source), std::move(destination)}, std::move(underlying));
}
E E::sourceDoesNotExist(std::string source) { return E(SourceDoesNotExist{std::move(source)}); }
E E::temporaryDirectoryCreationFailed(std::exception_ptr underlying) {
  return E(TemporaryDirectoryCreationFailed{}, std::move(underlying));
}
E E::removalBeforeOverwriteFailed(std::string path, std::exception_ptr underlying) {
  return E(RemovalBeforeOverwriteFailed{std::move(path)}, std::move(underlying));
}
E E::copyOutOfContainerFailed(std::string source, std::string destination, std::exception_ptr underlying) {
  return E(CopyOutOfContainerFailed{std::move(source), std::move(destination)}, std::move(underlying));
}
E E::notOnLocalFilesystem(std::string file) { return E(NotOnLocalFilesystem{std::move(file)}); }
E E::directoryCreationFailed(std::string directory, std::exception_ptr underlying) {
  return E(DirectoryCreationFailed{std::move(directory)}, std::move(underlying));
}
E E::moveFailed(std::string source, std::string destination, std::exception_ptr underlying) {
  return E(MoveFailed{std::move(source), std::move(destination)}, std::move(underlying));
}
E E::removalFailed(std::string path, std::exception_ptr underlying) {
  return E(RemovalFailed{std::move(path)}, std::move(underlying));
}
E E::unsupportedForProvisioningProfiles(std::string operation) {
  return E(UnsupportedForProvisioningProfiles{std::move(operation)});
}
E E::destinationNotOnHostFilesystem(std::string destination) {
  return E(DestinationNotOnHostFilesystem{std::move(destination)});
}
E E::unsupportedOnVirtualRoot(std::string operation) { return E(UnsupportedOnVirtualRoot{std::move(operation)}); }
E E::invalidRootPath(std::string component, std::vector<std::string> available) {
  return E(InvalidRootPath{std::move(component), std::move(available)});
}
E E::movingUnsupportedOnVirtualRoot() { return E(MovingUnsupportedOnVirtualRoot{}); }
E E::pathOutsideContainer(std::string path) { return E(PathOutsideContainer{std::move(path)}); }
E E::linkOutOfContainer(std::string item) { return E(LinkOutOfContainer{std::move(item)}); }
E E::rootOfContainer(std::string operation) { return E(RootOfContainer{std::move(operation)}); }

}  // namespace vn
