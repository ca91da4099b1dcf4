/*
 * Builds and reads small Mach-O files whose payload is a note naming another program. The builder
 * makes one thin image per architecture and wraps several in a universal header; the reader takes
 * the first image, walks its load commands to the note and returns the name. For a file on disk,
 * that name then becomes a host path. Both directions rely on the same size and owner constants,
 * so a layout change has to be made on both sides.
 */
#include "standin/common/MachOStub.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "vnbase/bytes/ByteReader.h"
#include "vnbase/bytes/ByteWriter.h"
#include "vnp/paths/Paths.h"

namespace vnsim {

namespace {

constexpr std::uint32_t kMagic64 = 0xfeedfacf;
constexpr std::uint32_t kFatMagic = 0xcafebabe;
// Slices of a universal file start on 4 KiB boundaries.
constexpr std::uint32_t kSliceAlignment = 12;
struct CPU {
  std::uint32_t type;
  std::uint32_t subtype;
};
const std::map<std::string, CPU> kCPUs{{"x86_64", {0x01000007, 3}}, {"arm64", {0x0100000c, 0}}};
constexpr std::uint32_t kExecute = 2;
constexpr std::uint32_t kLoadUUID = 0x1b;
constexpr std::uint32_t kLoadNote = 0x31;
constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kUUIDCommandSize = 24;
constexpr std::size_t kNoteCommandSize = 40;
constexpr char kOwner[] = "vnsim-exec";
constexpr char kPrefix[] = "vnsim-exec:";
// Stubs are tiny; anything larger is some other file.
constexpr std::size_t kLargestStub = 64 * 1024;

// The seed is a parameter so that one name can be hashed twice into two different 64-bit halves.
std::uint64_t fnv1a(const std::string& text, std::uint64_t seed) {
  std::uint64_t hash = seed;
  for (unsigned char byte : text) hash = (hash ^ byte) * 0x100000001b3ULL;
  return hash;
}

}  // namespace

namespace {

// The 32-byte header is followed by 24 + 40 = 64 bytes of commands, then the note at offset 96.
// For the target "tool" the note is 11 + 4 = 15 bytes and the whole image 111.
std::vector<std::uint8_t> thinStub(const std::string& target, const std::string& name, CPU cpu) {
  const std::string note = kPrefix + target;
  const std::size_t commands = kUUIDCommandSize + kNoteCommandSize;
  vnbase::ByteWriter out(kHeaderSize + commands + note.size());
  out.littleEndian32(kMagic64);
  out.littleEndian32(cpu.type);
  out.littleEndian32(cpu.subtype);
  out.littleEndian32(kExecute);
  out.littleEndian32(2);
  out.littleEndian32(static_cast<std::uint32_t>(commands));
  out.littleEndian32(0);
  out.littleEndian32(0);
  out.littleEndian32(kLoadUUID);
  out.littleEndian32(static_cast<std::uint32_t>(kUUIDCommandSize));
  // A name-based UUID: version 5 and the RFC variant.
  const std::uint64_t high = fnv1a(name, 0xcbf29ce484222325ULL);
  const std::uint64_t low = fnv1a(name, 0x84222325cbf29ce4ULL);
  // Written little-endian, bits 48 to 55 land in the UUID's seventh byte, whose upper half becomes
  // 5: 0xa7 turns into 0x57. The variant sits in the ninth byte, the lowest byte of the second
  // half.
  out.littleEndian64((high & ~(0xf0ULL << 48)) | (0x50ULL << 48));
  out.littleEndian64((low & ~0xc0ULL) | 0x80);
  out.littleEndian32(kLoadNote);
  out.littleEndian32(static_cast<std::uint32_t>(kNoteCommandSize));
  out.text(kOwner);
  // The owner field is 16 bytes wide and the text 10, which leaves 6. The reader compares 11
  // bytes, terminator included, so the first padding byte has to be zero.
  out.fill(16 - (sizeof kOwner - 1));
  // Counted from the start of this image, not of a universal file around it; the reader cuts the
  // slice out before it follows the offset.
  out.littleEndian64(kHeaderSize + commands);
  out.littleEndian64(note.size());
  out.text(note);
  return out.take();
}

// The target a thin stub names.
std::optional<std::string> thinTargetOf(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < kHeaderSize) return std::nullopt;
  vnbase::ByteReader header(bytes);
  if (header.littleEndian32() != kMagic64) return std::nullopt;
  header.skip(12);  // CPU type and subtype, file type
  const std::uint32_t count = header.littleEndian32();
  // Added in 64 bits, so a huge command size cannot wrap around and pass the check below.
  const std::uint64_t commandsEnd = kHeaderSize + static_cast<std::uint64_t>(header.littleEndian32());
  if (commandsEnd > bytes.size()) return std::nullopt;
  std::size_t at = kHeaderSize;
  for (std::uint32_t index = 0; index < count; ++index) {
    if (at + 8 > commandsEnd) return std::nullopt;
    vnbase::ByteReader loadCommand(bytes, at);
    const std::uint32_t command = loadCommand.littleEndian32();
    const std::uint32_t size = loadCommand.littleEndian32();
    // A size below 8 could not even cover the two fields just read, and a size of 0 would keep the
    // walk on the same command.
    if (size < 8 || size > commandsEnd - at) return std::nullopt;
    if (command == kLoadNote && size >= kNoteCommandSize &&
        std::memcmp(bytes.data() + at + 8, kOwner, sizeof kOwner) == 0) {
      loadCommand.skip(16);  // the owner
      const std::uint64_t offset = loadCommand.littleEndian64();
      const std::uint64_t length = loadCommand.littleEndian64();
      // The length is compared with what remains after the offset, because the sum of two 64-bit
      // values from the file could overflow.
      if (offset > bytes.size() || length > bytes.size() - offset) return std::nullopt;
      std::string note(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                       bytes.begin() + static_cast<std::ptrdiff_t>(offset + length));
      const std::size_t prefix = sizeof kPrefix - 1;
      if (note.compare(0, prefix, kPrefix) != 0 || note.size() == prefix) return std::nullopt;
      // A NUL would end the path early wherever it is used as a C string.
      if (note.find('\0') != std::string::npos) return std::nullopt;
      return note.substr(prefix);
    }
    at += size;
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::uint8_t> MachOStub::make(const std::string& target, const std::string& name,
                                          const std::vector<std::string>& architectures) {
  std::vector<std::vector<std::uint8_t>> slices;
  std::vector<CPU> cpus;
  for (const auto& architecture : architectures) {
    auto cpu = kCPUs.find(architecture);
    // One unknown name voids the whole request, even when the others are known.
    if (cpu == kCPUs.end()) return {};
    cpus.push_back(cpu->second);
    // Each slice its own UUID, as a real universal file has.
    slices.push_back(thinStub(target, architectures.size() == 1 ? name : name + "." + architecture, cpu->second));
  }
  if (slices.size() == 1) return slices.front();
  if (slices.empty()) return {};
  vnbase::ByteWriter out;
  out.bigEndian32(kFatMagic);
  out.bigEndian32(static_cast<std::uint32_t>(slices.size()));
  const std::uint32_t alignment = 1U << kSliceAlignment;
  // The first slice starts at 4096. For two slices the header needs only 8 + 2 * 20 = 48 bytes.
  std::uint32_t offset = alignment;
  for (std::size_t index = 0; index < slices.size(); ++index) {
    out.bigEndian32(cpus[index].type);
    out.bigEndian32(cpus[index].subtype);
    out.bigEndian32(offset);
    out.bigEndian32(static_cast<std::uint32_t>(slices[index].size()));
    out.bigEndian32(kSliceAlignment);
    // Rounds the size up to whole 4096-byte steps: after a 111-byte slice at 4096 the next offset
    // is 8192.
    offset += (static_cast<std::uint32_t>(slices[index].size()) + alignment - 1) / alignment * alignment;
  }
  for (const auto& slice : slices) {
    // Has to reach the offsets written in the table above: 48 header bytes get 4048 of padding.
    // The outer remainder gives 0 instead of 4096 when the position is already aligned.
    out.fill((alignment - out.size() % alignment) % alignment);
    out.append(slice);
  }
  return out.take();
}

std::optional<std::string> MachOStub::targetOf(const std::vector<std::uint8_t>& bytes) {
  // A universal stub: every slice names the same program, so the first one tells. A slice is
  // read as a thin file only: one that is the universal file again would be read without end.
  vnbase::ByteReader header(bytes);
  // 28 bytes are the 8-byte universal header and one 20-byte entry. The comparisons also move the
  // reader, so the magic must be tested before the count.
  if (bytes.size() >= 28 && header.bigEndian32() == kFatMagic && header.bigEndian32() > 0) {
    header.skip(8);  // the first slice's CPU type and subtype
    const std::uint64_t offset = header.bigEndian32();
    const std::uint64_t size = header.bigEndian32();
    if (offset > bytes.size() || size > bytes.size() - offset) return std::nullopt;
    return thinTargetOf(std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                                                  bytes.begin() + static_cast<std::ptrdiff_t>(offset + size)));
  }
  return thinTargetOf(bytes);
}

std::optional<std::string> MachOStub::programFor(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  char buffer[4096];
  // The last read usually comes up short and fails, yet still delivers bytes, hence the look at
  // gcount.
  while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
    bytes.insert(bytes.end(), buffer, buffer + file.gcount());
    if (bytes.size() > kLargestStub) return std::nullopt;
  }
  auto target = targetOf(bytes);
  if (!target) return std::nullopt;
  std::filesystem::path program(*target);
  // A stub at "/a/bin/tool" naming "../lib/x" gives "/a/lib/x". The path is tidied as text only:
  // links are not followed and the program need not exist.
  if (program.is_relative()) {
    program = std::filesystem::path(path).parent_path() / program;
  } else {
    program = vnp::paths::host(*target);
  }
  return program.lexically_normal().string();
}

}  // namespace vnsim
