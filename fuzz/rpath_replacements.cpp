// Feeds run paths of any length and bytes to the relocation's run-path pattern: the input is cut
// at NUL bytes into run paths, and a first byte with the top bit set stretches each to about 256 KB.
// Every run path must be answered in bounded time, and a replacement must keep the text after the
// old developer directory, holding and building no more than a few times the run paths' text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "VnControlCore/Applications/BundleDescriptor.h"
#include "fuzz/Amplification.h"

namespace {

// A replacement is a run path with the developer directory put in.
constexpr vn::fuzz::Allowance kAllowance{.held = 8, .built = 2};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool stretch = (data[0] & 0x80) != 0;
  std::vector<std::string> rpaths;
  std::string current;
  for (std::size_t i = 1; i <= size; ++i) {
    if (i == size || data[i] == 0) {
      if (stretch && !current.empty()) {
        std::string long_;
        while (long_.size() < (1u << 18)) long_ += current;
        current = std::move(long_);
      }
      rpaths.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  const std::string developer = "/Applications/Xcode.app/Contents/Developer";
  std::size_t text = 0;
  for (const std::string& rpath : rpaths) text += rpath.size() + 1;
  const vn::fuzz::Amplification bound(text, kAllowance);
  const auto replacements = vn::BundleDescriptor::interpolateRpathReplacements(rpaths, developer);
  std::size_t replaced = 0;
  for (const auto& [old, replacement] : replacements) replaced += old.size() + replacement.size();
  bound.built(replaced);
  for (const auto& [old, replacement] : replacements) {
    if (old.find("/Applications/") == std::string::npos || old.find(".app/Contents/Developer") == std::string::npos) {
      std::abort();
    }
    if (replacement.find(developer) == std::string::npos) std::abort();
  }
  return 0;
}
