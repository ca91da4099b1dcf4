// The guest program as tests see it: the library finds it in the build's Resources folder,
// faults go into the device's data/.vnsim/guest-faults.json and every run is read back from the
// guest's journal.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vn::testing {

class GuestFixture {
 public:
  // Points the bundled resources at the build's guests until destroyed.
  GuestFixture();
  ~GuestFixture();
  GuestFixture(const GuestFixture&) = delete;
  GuestFixture& operator=(const GuestFixture&) = delete;

  static std::string resourcesDirectory();

  // `dataDirectory` is the device's data/ folder.
  static void writeFaults(const std::string& dataDirectory, const nlohmann::json& faults);
  static void clearFaults(const std::string& dataDirectory);
  // One JSON object per guest run, oldest first.
  static std::vector<nlohmann::json> journal(const std::string& dataDirectory);
};

}  // namespace vn::testing
