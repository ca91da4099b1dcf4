// Feeds arbitrary text to the concatenated-JSON splitter, keeping every member: it merges objects
// or fails with the JSON reader's error, and never crashes or hangs; what it holds grows with the
// text.
#include <cstddef>
#include <cstdint>

#include "VnControlCore/Text/ConcatedJsonParser.h"
#include "VnControlCore/Text/JSONReadError.h"
#include "fuzz/Amplification.h"

namespace {

// A JSON value of two bytes ("0,") becomes a tree node of some 64 bytes.
constexpr vn::fuzz::Allowance kAllowance{.held = 64, .built = 0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const vn::fuzz::Amplification bound(size, kAllowance);
  try {
    (void)vn::ConcatedJsonParser::parseConcatenatedJSON(text, vn::JSONMembers::all());
  } catch (const vn::JSONReadError&) {
  }
  return 0;
}
