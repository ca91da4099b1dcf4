// Feeds arbitrary bytes to the Mach-O reader as a file: every input is described or refused with
// the reader's error, never a crash or a read past the end.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "VnControlCore/Applications/BinaryDescriptor.h"
#include "VnControlCore/Applications/BinaryDescriptorError.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "macho-fuzz-" + std::to_string(::getpid());
  if (FILE* file = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, file);
    std::fclose(file);
  }
  try {
    vn::BinaryDescriptor descriptor(path);
    (void)descriptor.rpaths();
    (void)descriptor.description();
  } catch (const vn::BinaryDescriptorError&) {
  }
  return 0;
}
