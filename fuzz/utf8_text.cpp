// Feeds arbitrary bytes to the UTF-8 decoders, trimming and line splitting, and checks what must
// hold for any input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "VnControlCore/Text/UnicodeText.h"
#include "fuzz/Amplification.h"

namespace {

// Each text is a copy of the bytes, decoded or trimmed, and the lines once more.
constexpr vn::fuzz::Allowance kAllowance{.held = 16, .built = 0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vn::fuzz::Amplification bound(size, kAllowance);
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  bool valid = vn::isValidUTF8(bytes);
  std::optional<std::string> strict = vn::decodeUTF8({data, size});
  std::string lossy = vn::decodeUTF8Lossy({data, size});
  if (strict.has_value() != valid || !vn::isValidUTF8(lossy)) std::abort();
  if (valid && (*strict != bytes || lossy != bytes)) std::abort();

  for (std::string trimmed : {vn::trimmingWhitespaceAndNewlines(bytes), vn::trimmingNewlines(bytes)}) {
    if (bytes.find(trimmed) == std::string_view::npos) std::abort();
    if (valid && !vn::isValidUTF8(trimmed)) std::abort();
  }

  // The pieces and the separators between them give the input back.
  std::vector<std::string> pieces = vn::splittingAtNewlines(bytes);
  std::size_t offset = 0;
  for (std::size_t index = 0; index < pieces.size(); ++index) {
    if (bytes.compare(offset, pieces[index].size(), pieces[index]) != 0) std::abort();
    offset += pieces[index].size();
    if (index + 1 < pieces.size()) {
      std::size_t separator = bytes.size() - offset >= 3 && bytes[offset] == '\xE2' ? 3
                              : bytes[offset] == '\xC2'                             ? 2
                                                                                    : 1;
      offset += separator;
    }
  }
  if (offset != bytes.size()) std::abort();
  return 0;
}
