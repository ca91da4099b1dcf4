// The Mach-O reader of an app's executable: many load commands, run paths and segments, and
// universal slices that all point at one image.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "VnControlCore/Applications/BinaryDescriptor.h"
#include "bench/outside_bytes/OutsideBytes.h"

namespace vn::bench::outside {

namespace {

// Lays out Mach-O files byte by byte and has a descriptor read each one's UUID and run paths. Load
// commands are built first, joined, and put behind a header that states their number and total
// length; the universal file puts a table of slices before one such image. Each maker writes its
// file to disk and returns the path, which is what the reading step takes.
std::string thin64(std::size_t commands, const std::string& commandBytes) {
  std::string out;
  littleEndian(out, 0xFEEDFACF, 4);
  littleEndian(out, 0x0100000C, 4);  // arm64
  littleEndian(out, 0, 4);
  littleEndian(out, 2, 4);  // an executable
  littleEndian(out, commands, 4);
  littleEndian(out, commandBytes.size(), 4);
  littleEndian(out, 0, 8);
  return out + commandBytes;
}

// The stated size counts the eight bytes of command and size too. Shorter content is padded with
// zeros up to it, and longer content is cut off.
std::string loadCommand(std::uint32_t command, std::size_t size, std::string_view content = {}) {
  std::string out;
  littleEndian(out, command, 4);
  littleEndian(out, size, 4);
  out += content;
  out.resize(size, '\0');
  return out;
}

void describeBinary(const std::string& path) {
  vn::BinaryDescriptor descriptor(path);
  benchmark::DoNotOptimize(descriptor.uuid());
  std::size_t text = 0;
  for (const std::string& runPath : descriptor.rpaths()) text += runPath.size();
  built(text);
}

std::string plainBinary(std::size_t n) {
  std::string uuid = loadCommand(0x1B, 24, std::string(16, '\x5A'));
  std::string runPath;
  // The path's offset from the start of its command: 8 bytes of command and size, then these 4.
  // The text ends at byte 20, so padding to 24 leaves it zero-terminated.
  littleEndian(runPath, 12, 4);
  runPath += "@rpath/x";
  std::string file = thin64(2, uuid + loadCommand(0x8000001C, 24, runPath));
  // The file grows by 16 bytes per n, as it does with n commands of 16 bytes, but the header still
  // counts two commands.
  file.append(16 * n, '\0');
  return writeFile("plain-" + std::to_string(n), file);
}

std::string binaryOfCommands(const std::string& name, std::size_t n, const std::string& command) {
  return writeFile(name + "-" + std::to_string(n), thin64(n, repeated(command, n)));
}

// n slices in the universal header, every one pointing at one thin image of n commands.
std::string universalOfSharedSlices(std::size_t n) {
  std::string file;
  bigEndian(file, 0xCAFEBABE, 4);
  bigEndian(file, n, 4);
  // Eight bytes of header and five 4-byte fields per slice, so the image appended after the loop
  // starts exactly here: at 48 for two slices.
  const std::uint64_t image = 8 + 20 * n;
  for (std::size_t i = 0; i < n; ++i) {
    bigEndian(file, 0x0100000C, 4);
    bigEndian(file, 0, 4);
    bigEndian(file, image, 4);
    // The thin header's 32 bytes and n commands of 16.
    bigEndian(file, 32 + 16 * n, 4);
    bigEndian(file, 0, 4);
  }
  file += thin64(n, repeated(loadCommand(0x26, 16), n));
  return writeFile("universal-" + std::to_string(n), file);
}

}  // namespace

std::vector<Shape> machOShapes() {
  using Make = std::function<std::string(std::size_t)>;
  const auto macho = [](const std::string& name, std::uint32_t command, std::size_t size, std::string content = {}) {
    // Captured by value, since the returned function outlives this call's arguments.
    return Make([=](std::size_t n) { return binaryOfCommands(name, n, loadCommand(command, size, content)); });
  };
  return {
      {"Mach-O", kPlain, 2'000, plainBinary, describeBinary},
      {"Mach-O", "n load commands", 2'000, macho("commands", 0x26, 16), describeBinary},
      {"Mach-O", "n run paths", 2'000, macho("rpaths", 0x8000001C, 16, std::string("\x0c\0\0\0a", 5)), describeBinary},
      {"Mach-O", "n segments", 2'000, macho("segments", 0x19, 72), describeBinary},
      {"Mach-O", "n slices at one image of n commands", 2'000, universalOfSharedSlices, describeBinary},
  };
}

}  // namespace vn::bench::outside
