// vnsim-macho-stub: writes a Mach-O stub naming the program that does its work (relative to the
// stub's folder, or a platform path "/Library/..." below the platform root), thin or universal for
// the architectures given (x86_64 when none). Rewrites the stub only when its bytes change.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "standin/common/MachOStub.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: vnsim-macho-stub <stub> <program> <name> [arm64|x86_64...]\n", stderr);
    return 64;
  }
  std::vector<std::string> architectures(argv + 4, argv + argc);
  if (architectures.empty()) architectures.push_back("x86_64");
  const auto bytes = vnsim::MachOStub::make(argv[2], argv[3], architectures);
  if (bytes.empty()) {
    std::fputs("vnsim-macho-stub: the architectures are arm64 and x86_64\n", stderr);
    return 64;
  }
  std::ifstream existing(argv[1], std::ios::binary);
  if (existing && std::vector<std::uint8_t>(std::istreambuf_iterator<char>(existing), {}) == bytes) return 0;
  existing.close();
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "vnsim-macho-stub: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
