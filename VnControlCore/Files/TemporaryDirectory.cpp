/*
 * Creates scratch directories under a root named once, at construction, and removes them again.
 * Directory names come from newDirectoryPath, and the creating methods make missing parents too,
 * so they work even after the root has been removed. A failed creation of such a directory throws,
 * while a failed removal is only logged. Nothing is removed on destruction: the tree stays on disk
 * until cleanOnExit is called.
 */
#include "VnControlCore/Files/TemporaryDirectory.h"

#include <cstdlib>

#include "VnControlCore/Files/StorageUtilsError.h"
#include "VnControlCore/Files/TemporaryDirectoryError.h"
#include "VnControlCore/Text/FileURL.h"
#include "VnControlCore/Text/UnicodeText.h"
#include "vnp/fnd/System.h"
#include "vnp/fnd/UUID.h"

namespace vn {

namespace fs = std::filesystem;

namespace {

// $TMPDIR, else the per-user temporary directory. An empty $TMPDIR counts as unset: it would
// make every directory relative to wherever the process happens to run.
fs::path temporaryBase() {
  if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir && *tmpdir) return tmpdir;
  return TemporaryDirectory::userDirectoryPath().value_or("/tmp/");
}

fs::path uniqueTemporaryDirectoryURL() { return temporaryBase() / "ZEB" / vnp::fnd::UUID().UUIDString(); }

// Removal that, unlike remove_all, reports an item that is not there.
std::error_code removeDirectoryTree(const fs::path& path) {
  std::error_code error;
  // The link itself is examined, not its target, so a dangling link counts as present and is
  // removed.
  if (!fs::exists(fs::symlink_status(path, error))) {
    // A status that could not be read also ends here and keeps its own error; a missing item gives
    // a non-zero code either way.
    return error ? error : std::make_error_code(std::errc::no_such_file_or_directory);
  }
  fs::remove_all(path, error);
  return error;
}

std::vector<fs::path> listDirectory(const fs::path& directory) {
  std::error_code error;
  std::vector<fs::path> entries;
  fs::directory_iterator it(directory, error);
  // A failed increment also turns the iterator into the end iterator, so the error must be checked
  // after the loop, or a partial listing would pass for a complete one.
  for (; !error && it != fs::directory_iterator(); it.increment(error)) entries.push_back(it->path());
  if (error) throw StorageUtilsError(StorageUtilsError::DirectoryListFailed{directory, error});
  return entries;
}

}  // namespace

TemporaryDirectory::TemporaryDirectory(Logger logger)
    : logger_(std::move(logger)), root_(uniqueTemporaryDirectoryURL()) {
  std::error_code error;
  fs::create_directories(root_, error);
  if (error) {
    logger_->error()->log("Failed to create temporary directory " + fileURLText(root_) + ": " + error.message());
  }
}

// create_directories does not report a directory that already exists, so a directory is new only
// because its UUID is.
fs::path TemporaryDirectory::newDirectoryPath() const { return root_ / vnp::fnd::UUID().UUIDString(); }

fs::path TemporaryDirectory::temporaryDirectory() const {
  const fs::path directory = newDirectoryPath();
  logger_->log("Creating Temp Dir " + fileURLText(directory));
  std::error_code error;
  fs::create_directories(directory, error);
  if (error) {
    logger_->log("Failed to create Temp Dir " + fileURLText(directory) + " with error " + error.message());
    throw TemporaryDirectoryError(TemporaryDirectoryError::CreationFailed{directory, error});
  }
  return directory;
}

fs::path TemporaryDirectory::ephemeralTemporaryDirectory() const { return newDirectoryPath(); }

// The coroutine in the header calls this before its try block: when it throws, the body has not
// run and there is nothing to delete.
fs::path TemporaryDirectory::createDirectoryForBody() const {
  const fs::path directory = newDirectoryPath();
  logger_->log("Creating Temp Dir " + fileURLText(directory));
  std::error_code error;
  fs::create_directories(directory, error);
  if (error) throw TemporaryDirectoryError(TemporaryDirectoryError::CreationFailed{directory, error});
  return directory;
}

void TemporaryDirectory::deleteDirectory(const fs::path& directory) const {
  // A directory that the body has already removed is logged as a failed deletion, because
  // removeDirectoryTree reports a missing item.
  if (auto error = removeDirectoryTree(directory)) {
    logger_->log("Failed to delete Temp Dir " + fileURLText(directory) + ": " + error.message());
  } else {
    logger_->log("Deleted Temp Dir " + fileURLText(directory));
  }
}

void TemporaryDirectory::cleanOnExit() const {
  if (auto error = removeDirectoryTree(root_)) {
    logger_->error()->log("Couldn't remove temporary directory: " + fileURLText(root_) + " (" + error.message() + ")");
  } else {
    logger_->debug()->log("Successfully removed temporal directory: " + fileURLText(root_));
  }
}

std::filesystem::path TemporaryDirectory::platformTemporaryDirectory() { return temporaryBase(); }

std::optional<std::string> TemporaryDirectory::userDirectoryPath() {
  // This call asks only for the size, which includes the terminating NUL; 0 means there is no
  // value.
  const std::size_t length = vnp::fnd::confstr(vnp::fnd::kCSDarwinUserTempDir, nullptr, 0);
  if (length < 1) return std::nullopt;
  std::string buffer(length, '\0');
  // A different length the second time means the value changed or could not be read, so a possibly
  // cut path is not returned.
  if (vnp::fnd::confstr(vnp::fnd::kCSDarwinUserTempDir, buffer.data(), length) != length) return std::nullopt;
  // The terminator is part of the length: "/a/T/" has length 6, the NUL is found at 5, and 5 bytes
  // are decoded.
  const std::size_t end = buffer.find('\0');
  const std::string_view bytes(buffer.data(), end == std::string::npos ? length : end);
  return decodeUTF8Lossy({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

std::vector<fs::path> TemporaryDirectory::files(const fs::path& inSubdirectoriesOf) {
  std::vector<fs::path> found;
  // Plain files are not skipped: one lying directly in the directory cannot be listed and ends the
  // search with DirectoryListFailed.
  for (const fs::path& entry : listDirectory(inSubdirectoriesOf)) {
    std::vector<fs::path> items = listDirectory(entry);
    if (items.size() != 1) throw StorageUtilsError(StorageUtilsError::NotExactlyOneFile{std::move(items)});
    found.push_back(std::move(items.front()));
  }
  return found;
}

}  // namespace vn
