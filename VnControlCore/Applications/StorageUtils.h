// One-level searches of a host directory: entries grouped by extension, the single entry with an
// extension, the single entry, the listing. Entries are the directory joined with each name,
// hidden ones included, directories counted like files, in the host's listing order.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vn {

class BundleDescriptor;

struct StorageUtils {
  using URL = std::filesystem::path;

  // Every requested extension (without its dot; matched with letter case) with the entries that
  // have it. A listing failure is the host's error (std::filesystem::filesystem_error).
  static std::map<std::string, std::set<URL>> bucketFiles(const std::set<std::string>& withExtensions,
                                                          const URL& inDirectory);
  // Fails with StorageUtilsError::notExactlyOneFileWithExtension unless exactly one entry matches.
  static URL findFile(const std::string& withExtension, const URL& at);
  static std::set<URL> findFiles(const std::string& withExtension, const URL& at);
  // Fails with StorageUtilsError::notExactlyOneFile, or directoryListFailed.
  static URL findUniqueFile(const URL& inDirectory);
  // Fails with StorageUtilsError::directoryListFailed.
  static std::vector<URL> files(const URL& inDirectory);
  // The bundle that is the directory's single entry, described without an identifier fallback:
  // findUniqueFile's errors, then BundleDescriptor's.
  static BundleDescriptor bundle(const URL& inDirectory);
};

}  // namespace vn
