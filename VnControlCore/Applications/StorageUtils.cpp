/*
 * Lists one directory level and picks entries from it by extension or by being alone. listing()
 * gathers the entries and leaves a failure in an error code, which bucketFiles() and files() each
 * turn into their own exception type. findFile() and findFiles() go through bucketFiles(), while
 * findUniqueFile() and bundle() go through files(), so the route decides which exception a listing
 * failure raises.
 */
#include "VnControlCore/Applications/StorageUtils.h"

#include <system_error>

#include "VnControlCore/Applications/BundleDescriptor.h"
#include "VnControlCore/Files/StorageUtilsError.h"

namespace vn {

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> listing(const fs::path& directory, std::error_code& error) {
  std::vector<fs::path> entries;
  fs::directory_iterator it(directory, error);
  // The error_code form of increment is used because ++ would throw. A failure midway leaves a
  // partial list, so callers must check the error before using the entries.
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    entries.push_back(directory / it->path().filename());
  }
  return entries;
}

// The text after the last "." of the name; none for a name without one, or a name that only
// starts with one (".profile" has no extension).
std::string pathExtension(const fs::path& entry) {
  // Only the last dot counts: "app.tar.gz" gives "gz", and "name." gives the same empty result as
  // a name without a dot.
  const std::string name = entry.filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot + 1);
}

}  // namespace

std::map<std::string, std::set<fs::path>> StorageUtils::bucketFiles(const std::set<std::string>& withExtensions,
                                                                    const fs::path& inDirectory) {
  std::map<std::string, std::set<fs::path>> buckets;
  // Indexing creates an empty bucket, so an extension that no entry has is still in the result and
  // findFiles() can call at() without it throwing.
  for (const auto& extension : withExtensions) buckets[extension];
  std::error_code error;
  const std::vector<fs::path> entries = listing(inDirectory, error);
  if (error) throw fs::filesystem_error("cannot list directory", inDirectory, error);
  for (const auto& entry : entries) {
    const auto bucket = buckets.find(pathExtension(entry));
    if (bucket != buckets.end()) bucket->second.insert(entry);
  }
  return buckets;
}

fs::path StorageUtils::findFile(const std::string& withExtension, const fs::path& at) {
  const std::set<fs::path> found = findFiles(withExtension, at);
  // No match and several matches are both errors; the count passed along tells them apart.
  if (found.size() != 1) {
    throw StorageUtilsError(
        StorageUtilsError::NotExactlyOneFileWithExtension{static_cast<std::int64_t>(found.size()), withExtension, at});
  }
  return *found.begin();
}

std::set<fs::path> StorageUtils::findFiles(const std::string& withExtension, const fs::path& at) {
  return bucketFiles({withExtension}, at).at(withExtension);
}

fs::path StorageUtils::findUniqueFile(const fs::path& inDirectory) {
  std::vector<fs::path> entries = files(inDirectory);
  if (entries.size() != 1) throw StorageUtilsError(StorageUtilsError::NotExactlyOneFile{std::move(entries)});
  return entries.front();
}

BundleDescriptor StorageUtils::bundle(const fs::path& inDirectory) {
  return BundleDescriptor(findUniqueFile(inDirectory).string(), false);
}

std::vector<fs::path> StorageUtils::files(const fs::path& inDirectory) {
  std::error_code error;
  std::vector<fs::path> entries = listing(inDirectory, error);
  if (error) throw StorageUtilsError(StorageUtilsError::DirectoryListFailed{inDirectory, error});
  return entries;
}

}  // namespace vn
