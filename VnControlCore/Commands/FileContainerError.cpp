/*
 * Turns a file container failure into the one message a caller sees. The case held in the variant
 * picks its sentence, and the error beneath it, if it has one, is added afterwards in one place.
 * Paths and operation names go in as the case carries them, except the few texts that may hold a
 * NUL byte, which are first made printable.
 */
#include "VnControlCore/Commands/FileContainerError.h"

#include "VnControlCore/Errors/Overloaded.h"
#include "VnControlCore/Text/CollectionInformation.h"

namespace vn {

namespace {

// A NUL byte would cut the message short wherever it is printed as a C string.
std::string visiblePath(const std::string& path) {
  std::string text;
  // Three bytes 'a', NUL, 'b' come out as the four characters a\0b; every other byte is copied
  // unchanged.
  for (char c : path) text += c == '\0' ? std::string("\\0") : std::string(1, c);
  return text;
}

}  // namespace

// The visit has no catch-all, so a case added to the variant does not compile until it has a
// sentence here.
std::string FileContainerErrorCases::describe(const Case& errorCase) {
  const std::string sentence = std::visit(
      Overloaded{
          [](const FileContainerError::CopyIntoContainerFailed& c) {
            return "Could not copy from " + c.source + " to " + c.destination;
          },
          [](const FileContainerError::SourceDoesNotExist& c) { return "Source path does not exist: " + c.source; },
          [](const FileContainerError::TemporaryDirectoryCreationFailed&) {
            // Wrapped in a string because a visit needs the same return type from each lambda, and
            // a bare literal would give a const char*.
            return std::string("Could not create temporary directory");
          },
          [](const FileContainerError::RemovalBeforeOverwriteFailed& c) { return "Could not remove " + c.path; },
          [](const FileContainerError::CopyOutOfContainerFailed& c) {
            return "Could not copy from " + c.source + " to " + c.destination;
          },
          [](const FileContainerError::NotOnLocalFilesystem& c) {
            return "Cannot tail " + c.file + ", it is not on the local filesystem";
          },
          [](const FileContainerError::DirectoryCreationFailed& c) {
            return "Could not create directory " + c.directory;
          },
          [](const FileContainerError::MoveFailed& c) {
            return "Could not move item at " + c.source + " to " + c.destination;
          },
          [](const FileContainerError::RemovalFailed& c) { return "Could not remove item at path " + c.path; },
          [](const FileContainerError::UnsupportedForProvisioningProfiles& c) {
            // The operation opens the sentence, so its text has to read as a subject.
            return c.operation + " is not implemented for provisioning profiles";
          },
          [](const FileContainerError::DestinationNotOnHostFilesystem& c) {
            return "Cannot move to " + c.destination + ", it is not on the host filesystem";
          },
          [](const FileContainerError::UnsupportedOnVirtualRoot& c) {
            return c.operation + " does not operate on root virtual containers";
          },
          [](const FileContainerError::InvalidRootPath& c) {
            // The quotes keep an empty component visible, as ''.
            return "'" + visiblePath(c.component) + "' is not a valid root path out of " +
                   CollectionInformation::oneLineDescription(c.available);
          },
          [](const FileContainerError::MovingUnsupportedOnVirtualRoot&) {
            return std::string("Moving files does not work on root virtual containers");
          },
          [](const FileContainerError::PathOutsideContainer& c) {
            return "'" + visiblePath(c.path) +
                   "' is not a path inside the container: \"..\" components and NUL bytes are refused";
          },
          [](const FileContainerError::LinkOutOfContainer& c) {
            return c.item + " leads out of its container through a symbolic link";
          },
          [](const FileContainerError::RootOfContainer& c) {
            return c.operation + " does not operate on a container's root";
          },
          [](const FileContainerError::HostPathNamesNoItem& c) {
            return "'" + visiblePath(c.path) + "' names no item to copy in under its own name";
          },
      },
      errorCase);
  // The sentences above leave the underlying error out, since it is joined on here from the whole
  // case; naming it there too would print it twice.
  return withUnderlyingError(sentence, underlyingOf(errorCase));
}

}  // namespace vn
