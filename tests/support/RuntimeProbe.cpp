/*
 * Runs `vnsim ctl` afresh for each question: `control` starts it, `dump` parses its output and
 * `surface` searches that dump. Failures are EXPECTs, so the test is marked failed but the caller
 * carries on.
 */
#include "tests/support/RuntimeProbe.h"

#include <gtest/gtest.h>

#include "tests/support/DeviceSetFixture.h"

namespace vn::testing {

std::string RuntimeProbe::control(const std::vector<std::string>& words) const {
  std::vector<std::string> arguments{"ctl", setPath_, udid_};
  arguments.insert(arguments.end(), words.begin(), words.end());
  auto result = DeviceSetFixture::vnsim(arguments);
  EXPECT_EQ(result.status, 0) << words.front() << ": " << result.errorOutput;
  return result.output;
}

nlohmann::json RuntimeProbe::dump() const {
  const auto text = control({"dump"});
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  EXPECT_FALSE(parsed.is_discarded()) << "dump is not JSON: " << text;
  return parsed.is_discarded() ? nlohmann::json() : parsed;
}

nlohmann::json RuntimeProbe::surface(const std::string& identity) const {
  const auto all = dump();
  // A dump that could not be parsed is null and contains no key, so it ends here as well.
  if (!all.contains("surfaces")) return nullptr;
  for (const auto& entry : all["surfaces"]) {
    if (identity.empty() || entry.value("identity", "") == identity) return entry;
  }
  return nullptr;
}

}  // namespace vn::testing
