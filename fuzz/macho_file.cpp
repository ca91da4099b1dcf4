// Feeds arbitrary bytes to the Mach-O reader as a file: every input is described or refused with
// the reader's error, never a crash or a read past the end, and holds and describes no more than
// a few times the file's size.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "VnControlCore/Applications/BinaryDescriptor.h"
#include "VnControlCore/Applications/BinaryDescriptorError.h"
#include "fuzz/Amplification.h"

namespace {

// The run paths and the description repeat what the file says, each once.
constexpr vn::fuzz::Allowance kAllowance{.held = 8, .built = 4};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "macho-fuzz-" + std::to_string(::getpid());
  if (FILE* file = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, file);
    std::fclose(file);
  }
  const vn::fuzz::Amplification bound(size, kAllowance);
  try {
    vn::BinaryDescriptor descriptor(path);
    std::size_t text = descriptor.description().size();
    for (const std::string& runPath : descriptor.rpaths()) text += runPath.size();
    bound.built(text);
  } catch (const vn::BinaryDescriptorError&) {
  }
  return 0;
}
