// Any line the tool can read: decoding never crashes, and a decoded text types only usable keys.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "frontend/FrontEndCommand.h"
#include "fuzz/Amplification.h"

namespace {

// A JSON value of two bytes ("0,") becomes a tree node of some 64 bytes.
constexpr vn::fuzz::Allowance kAllowance{.held = 64, .built = 0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vn::fuzz::Amplification bound(size, kAllowance);
  auto command = vn::frontend::decodeCommandLine(std::string_view(reinterpret_cast<const char*>(data), size));
  if (command) {
    if (auto* text = std::get_if<vn::frontend::TextCommand>(&command->action)) {
      for (auto key : text->keys) {
        if (key.usage < 4 || key.usage > 56) __builtin_trap();
      }
    }
  }
  return 0;
}
