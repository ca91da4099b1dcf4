/*
 * Redirects the bundled resource lookup through one setting shared by the whole program, and
 * trades JSON with the guest through files under .vnsim. The destructor clears that setting
 * instead of restoring an earlier one, so fixtures must not overlap.
 */
#include "tests/support/GuestFixture.h"

#include <filesystem>
#include <fstream>

#include "VnControlCore/Files/BundledResources.h"

namespace vn::testing {

GuestFixture::GuestFixture() { BundledResources::setHostDirectoryPath(resourcesDirectory()); }

GuestFixture::~GuestFixture() { BundledResources::setHostDirectoryPath(std::nullopt); }

std::string GuestFixture::resourcesDirectory() { return std::string(VN_BUILD_DIR) + "/frontend/Resources"; }

void GuestFixture::writeFaults(const std::string& dataDirectory, const nlohmann::json& faults) {
  std::filesystem::create_directories(dataDirectory + "/.vnsim");
  // The temporary stream closes at the end of this statement, and each call replaces the earlier
  // faults whole.
  std::ofstream(dataDirectory + "/.vnsim/guest-faults.json") << faults.dump();
}

void GuestFixture::clearFaults(const std::string& dataDirectory) {
  std::error_code ignored;
  std::filesystem::remove(dataDirectory + "/.vnsim/guest-faults.json", ignored);
}

std::vector<nlohmann::json> GuestFixture::journal(const std::string& dataDirectory) {
  std::vector<nlohmann::json> runs;
  std::ifstream file(dataDirectory + "/.vnsim/guest-journal.jsonl");
  std::string line;
  while (std::getline(file, line)) {
    // A missing journal gives an empty list; a half-written line throws.
    if (!line.empty()) runs.push_back(nlohmann::json::parse(line));
  }
  return runs;
}

}  // namespace vn::testing
