/*
 * Builds Mach-O images byte by byte, writes them to a scratch folder and checks what
 * BinaryDescriptor and MachOFile read from them. Load commands come from command, uuidCommand and
 * rpathCommand; thin puts a header before them, and universal places finished images behind a
 * slice table. Optional arguments falsify sizes, counts and offsets, so damaged files come from
 * the same builders as sound ones. Further tests bound the work spent on slices that share a
 * header, and cover files that cannot be read, files that shrink while open, and equality, hash
 * and description.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "VnControlCore/Applications/BinaryDescriptor.h"
#include "VnControlCore/Applications/BinaryDescriptorError.h"
#include "VnControlCore/Applications/MachOFile.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/Thrown.h"

namespace {

using namespace vn;
using Bytes = std::vector<std::uint8_t>;

// Appends four bytes, lowest first unless `big` is set: 0xCAFEBABE becomes BE BA FE CA, or CA FE
// BA BE when big.
void put32(Bytes& out, std::uint32_t value, bool big = false) {
  for (int index = 0; index < 4; ++index) {
    const int shift = big ? 24 - 8 * index : 8 * index;
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

// A load command: its number, then its size (filled in), then the body.
Bytes command(std::uint32_t number, const Bytes& body, bool big = false, std::optional<std::uint32_t> size = {}) {
  Bytes out;
  put32(out, number, big);
  // The 8 covers the number and the size word themselves, so a 16-byte body gives 24. `size`
  // changes only the number written, not the bytes that follow, which is how a case gets a command
  // that claims size 0.
  put32(out, size.value_or(static_cast<std::uint32_t>(8 + body.size())), big);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Only the first byte differs between UUIDs, which is enough for a test to tell which slice the
// result came from.
Bytes uuidCommand(std::uint8_t first) {
  Bytes body(16, 0xAB);
  body[0] = first;
  return command(0x1B, body);
}

// The offset counts from the start of the command: 4 bytes number, 4 size and 4 for the offset
// itself put the text at 12. Another value leaves the text where it is and merely points
// elsewhere. Without the NUL, the text runs to the very end of the command.
Bytes rpathCommand(const std::string& text, std::uint32_t offset = 12, bool terminated = true) {
  Bytes body;
  put32(body, offset);
  body.insert(body.end(), text.begin(), text.end());
  if (terminated) body.push_back(0);
  return command(0x8000001C, body);
}

// A thin header (64-bit unless `is32`) followed by the commands.
Bytes thin(std::uint32_t cpu, const std::vector<Bytes>& commands, bool is32 = false, bool big = false) {
  Bytes out;
  // `big` governs the header words only. Commands arrive already encoded, so a caller that wants a
  // big-endian file with commands must pass the flag to command as well.
  put32(out, is32 ? 0xFEEDFACE : 0xFEEDFACF, big);
  put32(out, cpu, big);
  put32(out, 0, big);
  put32(out, 2, big);
  put32(out, static_cast<std::uint32_t>(commands.size()), big);
  std::size_t size = 0;
  for (const auto& each : commands) size += each.size();
  put32(out, static_cast<std::uint32_t>(size), big);
  put32(out, 0, big);
  // The 64-bit header has one more word, so the commands start at byte 32 instead of 28.
  if (!is32) put32(out, 0, big);
  for (const auto& each : commands) out.insert(out.end(), each.begin(), each.end());
  return out;
}

// A universal file whose slices follow the table at 4 KiB boundaries.
Bytes universal(const std::vector<Bytes>& slices, std::optional<std::uint32_t> count = {}) {
  Bytes out;
  put32(out, 0xCAFEBABE, true);
  // `count` replaces only the number in the header; the table entries and slices are written
  // regardless, so a count of 0 hides slices that are really there.
  put32(out, count.value_or(static_cast<std::uint32_t>(slices.size())), true);
  std::uint32_t offset = 4096;
  for (const auto& slice : slices) {
    // The CPU type and subtype in the table stay 0, so an architecture that a test finds must come
    // from the slice's own header.
    put32(out, 0, true);
    put32(out, 0, true);
    put32(out, offset, true);
    put32(out, static_cast<std::uint32_t>(slice.size()), true);
    put32(out, 12, true);
    offset += 4096;
  }
  offset = 4096;
  for (const auto& slice : slices) {
    // Pads up to the offset the table promised: 4096 for the first slice, 8192 for the second.
    // Both loops must step alike. A slice over 4096 bytes would be cut here by the next resize,
    // and the table must fit before the first slice: 8 + 20 bytes per slice allows 204.
    out.resize(offset, 0);
    out.insert(out.end(), slice.begin(), slice.end());
    offset += 4096;
  }
  return out;
}

// Both values carry 0x01000000, which marks a 64-bit CPU; without it the 7 is the i386 of a case
// below.
constexpr std::uint32_t kX86_64 = 0x01000007;
constexpr std::uint32_t kARM64 = 0x0100000C;

struct BinaryDescriptorTests : ::testing::Test {
  // The temporary stream closes at the end of its statement, so the bytes are in the file before
  // the path is returned. A second call with the same name replaces the earlier file.
  std::string write(const Bytes& bytes, const std::string& name = "tool") {
    const std::string path = folder + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  // Must stay ahead of `folder`, whose initializer reads it: members are initialized in the order
  // they are declared.
  vn::testing::ScratchDirectory scratch{"binary"};
  std::string folder = scratch.path();
};

std::set<BinaryArchitecture> architectures(std::initializer_list<const char*> names) {
  std::set<BinaryArchitecture> set;
  for (const char* name : names) set.insert({name});
  return set;
}

TEST_F(BinaryDescriptorTests, EveryShapeOfFileGivesItsArchitecturesUUIDAndRunPaths) {
  Bytes sized;
  put32(sized, 0);
  struct Case {
    const char* name;
    Bytes bytes;
    std::set<BinaryArchitecture> architectures;
    std::optional<std::uint8_t> uuidFirstByte;
    std::vector<std::string> rpaths;
  };
  // Claims 16 bytes in all, where a command with a full UUID takes 24.
  Bytes shortUUID = command(0x1B, Bytes(8, 1));
  // An unknown CPU adds no architecture, but the UUID of that slice is still the one reported.
  Bytes unknown = thin(18, {uuidCommand(1)});
  Bytes notThin = Bytes(64, 0x55);
  // The UUID is the first one found in slice order, so a second slice can supply it when the first
  // has none; run paths come from the first slice alone. A first slice without a thin magic leaves
  // every result empty, although the second is sound. A command of size 0 gives no way to step on,
  // so the UUID behind it is not found. A run path without NUL ends with its command, and one
  // whose offset lies outside its command is dropped.
  const Case cases[] = {
      {"thin 64-bit with everything",
       thin(kARM64, {uuidCommand(7), rpathCommand("@executable_path/../Frameworks")}),
       architectures({"arm64"}),
       7,
       {"@executable_path/../Frameworks"}},
      {"x86_64 and arm64",
       universal({thin(kX86_64, {uuidCommand(1)}), thin(kARM64, {uuidCommand(2)})}),
       architectures({"x86_64", "arm64"}),
       1,
       {}},
      {"arm64 and arm64e count once",
       universal({thin(kARM64, {}), thin(kARM64, {uuidCommand(3)})}),
       architectures({"arm64"}),
       3,
       {}},
      {"an unknown first slice", universal({unknown, thin(kARM64, {})}), architectures({"arm64"}), 1, {}},
      {"a first slice without a thin magic",
       universal({notThin, thin(kARM64, {uuidCommand(4)})}),
       {},
       std::nullopt,
       {}},
      {"no slices", universal({thin(kARM64, {uuidCommand(5)})}, 0), {}, std::nullopt, {}},
      {"big-endian 32-bit i386", thin(7, {}, true, true), architectures({"i386"}), std::nullopt, {}},
      {"cmdsize 0 hides the UUID",
       thin(kARM64, {command(0x19, {}, false, 0), uuidCommand(6)}),
       architectures({"arm64"}),
       std::nullopt,
       {}},
      {"a truncated UUID",
       [&] {
         Bytes bytes = thin(kARM64, {shortUUID});
         return bytes;
       }(),
       architectures({"arm64"}),
       std::nullopt,
       {}},
      {"a run path without NUL and one past its size",
       thin(kX86_64, {rpathCommand("/no/nul", 12, false), rpathCommand("/never", 200)}),
       architectures({"x86_64"}),
       std::nullopt,
       {"/no/nul"}},
      {"run paths of the first slice only",
       universal({thin(kX86_64, {rpathCommand("/first")}), thin(kARM64, {rpathCommand("/second")})}),
       architectures({"x86_64", "arm64"}),
       std::nullopt,
       {"/first"}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    BinaryDescriptor descriptor(write(test.bytes));
    EXPECT_EQ(descriptor.architectures(), test.architectures);
    EXPECT_EQ(descriptor.uuid().has_value(), test.uuidFirstByte.has_value());
    if (descriptor.uuid() && test.uuidFirstByte) EXPECT_EQ(descriptor.uuid()->bytes()[0], *test.uuidFirstByte);
    EXPECT_EQ(descriptor.rpaths(), test.rpaths);
    EXPECT_EQ(descriptor.name(), "tool");
  }
}

// Every slice of a universal file may point at one header that claims 2^32-1 commands: walking it
// once per slice took minutes for a few megabytes (here some hours), on the queue of every device call.
TEST_F(BinaryDescriptorTests, SlicesSharingOneEndlessHeaderAreWalkedWithinTheFileSize) {
  constexpr std::uint32_t kSlices = 200'000;
  // The header follows the table directly, at 8 + 20 * 200,000 = 4,000,008.
  constexpr std::uint32_t kHeaderAt = 4 + 4 + 20 * kSlices;
  Bytes bytes;
  put32(bytes, 0xCAFEBABE, true);
  put32(bytes, kSlices, true);
  for (std::uint32_t slice = 0; slice < kSlices; ++slice) {
    // Each entry holds CPU type, subtype, offset, size and alignment. The 4 MiB size ends at
    // 8,194,312, inside the 8 MiB file, so the slices are not cut off by its end.
    for (const std::uint32_t word : {kARM64, 0u, kHeaderAt, 1u << 22, 0u}) put32(bytes, word, true);
  }
  Bytes header = thin(kARM64, {});
  // Bytes 16 to 19 are the fifth header word, the command count. With all four set to 0xFF the
  // byte order makes no difference.
  header[16] = header[17] = header[18] = header[19] = 0xFF;
  bytes.insert(bytes.end(), header.begin(), header.end());
  while (bytes.size() < (8u << 20)) {
    // Eight bytes is the smallest command that still moves a walk forward, so a slice holds over
    // 500,000 of them. Walked afresh for each of the 200,000 slices, that would be about 10^11
    // steps.
    const Bytes segment = command(0x19, {});
    bytes.insert(bytes.end(), segment.begin(), segment.end());
  }
  BinaryDescriptor descriptor(write(bytes));
  EXPECT_EQ(descriptor.architectures(), architectures({"arm64"}));
  EXPECT_FALSE(descriptor.uuid());
  EXPECT_TRUE(descriptor.rpaths().empty());
}

// 2,000 slices that all point at one image past the slice table: the table is read page by page,
// once, and the image once, instead of the table's page and the image's in turn for every slice.
TEST_F(BinaryDescriptorTests, SlicesSharingOneImageReadTheTableAndTheImageOnce) {
  constexpr std::uint32_t kSlices = 2'000;
  constexpr std::uint32_t kImageAt = 8 + 20 * kSlices;
  Bytes bytes;
  put32(bytes, 0xCAFEBABE, true);
  put32(bytes, kSlices, true);
  for (std::uint32_t slice = 0; slice < kSlices; ++slice) {
    // The entries claim 4096 bytes for an image of 53, so the slices reach past the end of the
    // file and must still be walked.
    for (const std::uint32_t word : {kARM64, 0u, kImageAt, 4096u, 0u}) put32(bytes, word, true);
  }
  const Bytes image = thin(kARM64, {rpathCommand("@rpath/a")});
  bytes.insert(bytes.end(), image.begin(), image.end());
  MachOFile file(write(bytes));
  // MachOFile gives one entry per slice, duplicates included; the set in BinaryDescriptor is what
  // merges them.
  EXPECT_EQ(file.architectures().size(), kSlices);
  // This is the second walk, and with no UUID in the image the first slice cannot settle it. The
  // bound below comes to 22 reads: 40,008 / 4096 is 9 in whole numbers, plus 2, for two walks.
  EXPECT_FALSE(file.uuid());
  // The table's 40 KB in 4 KiB pages, and the image, for each of the two walks.
  EXPECT_LE(file.reads(), 2 * (kImageAt / 4096 + 2));
}

TEST_F(BinaryDescriptorTests, FilesThatAreNoReadableMachOFail) {
  Bytes fat64 = {0xCA, 0xFE, 0xBA, 0xBF, 0, 0, 0, 0};
  const std::string script = write({'#', '!', '/', 'b', 'i', 'n'}, "script");
  struct Case {
    const char* name;
    std::string path;
    std::string text;
  };
  // The number in the text is the first four bytes read lowest first: "#!/b" is 0x622F2123, or
  // 1647255843. A file with fewer than four bytes reports 0, even if they begin a valid magic. A
  // folder exists and so fails at opening, with a different text from a missing path.
  const Case cases[] = {
      {"empty", write({}, "empty"), "Could not interpret magic '0' in file " + folder + "/empty"},
      {"three bytes", write({0xCF, 0xFA, 0xED}, "three"), "Could not interpret magic '0' in file " + folder + "/three"},
      {"a script", script, "Could not interpret magic '1647255843' in file " + script},
      {"the 64-bit universal magic", write(fat64, "fat64"),
       "Could not interpret magic '3216703178' in file " + folder + "/fat64"},
      {"a folder", folder, "Could not fopen file at path " + folder},
      {"nothing", folder + "/missing", "Binary does not exist at path " + folder + "/missing"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    {
      auto error = vn::testing::thrown<BinaryDescriptorError>([&] { BinaryDescriptor descriptor(test.path); });
      EXPECT_EQ(error.what(), test.text);
    }
  }
  const std::string fifo = folder + "/fifo";
  // A plain open of a FIFO for reading waits for a writer, and there is none here, so a reader
  // that did that would hang instead of throwing.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_THROW(BinaryDescriptor{fifo}, BinaryDescriptorError);
}

// Past the first page the file is read as the walk goes: one that shrinks meanwhile ends the walk.
TEST_F(BinaryDescriptorTests, AFileThatShrinksAfterOpeningEndsTheWalk) {
  // 600 commands of 8 bytes after the 32-byte header put the UUID at byte 4832, beyond the first
  // page of 4096.
  std::vector<Bytes> segments(600, command(0x19, {}));
  segments.push_back(uuidCommand(9));
  segments.push_back(rpathCommand("/late"));
  const std::string thinPath = write(thin(kARM64, segments), "thin");
  const std::string universalPath =
      write(universal({thin(kX86_64, {uuidCommand(1)}), thin(kARM64, {uuidCommand(2)})}), "universal");
  // One reader per walk: the walks of one reader share a budget of commands.
  MachOFile thinFile(thinPath);
  MachOFile thinFileForRunPaths(thinPath);
  MachOFile universalFile(universalPath);
  // The readers must be open before this point, since the test is about files that change under an
  // open reader. The cut leaves the thin file its header and the universal file its table, but
  // none of the slices.
  std::filesystem::resize_file(thinPath, 4096);
  std::filesystem::resize_file(universalPath, 4096);

  // The architecture stands in the header, which survived, while the UUID and the run path lay
  // behind the cut. Running out of file ends a walk quietly, without an exception.
  EXPECT_EQ(thinFile.architectures(), std::vector<BinaryArchitecture>{BinaryArchitecture::arm64()});
  EXPECT_FALSE(thinFile.uuid());
  EXPECT_TRUE(thinFileForRunPaths.rpaths().empty());
  // The table still lists two slices, but their headers are gone, so neither counts.
  EXPECT_TRUE(universalFile.architectures().empty());
  EXPECT_FALSE(universalFile.uuid());
  EXPECT_TRUE(universalFile.rpaths().empty());
}

TEST_F(BinaryDescriptorTests, EqualityIgnoresTheUUIDAndTheDescriptionSortsArchitectures) {
  const std::string path = write(universal({thin(kX86_64, {uuidCommand(1)}), thin(kARM64, {})}));
  BinaryDescriptor read(path);
  // Differs from the descriptor read from the file only in having no UUID, where that one has the
  // first slice's.
  BinaryDescriptor made("tool", architectures({"arm64", "x86_64"}), std::nullopt, path);
  EXPECT_EQ(read, made);
  // Equal objects must have equal hashes, so a hash that took in the UUID would break unordered
  // containers.
  EXPECT_EQ(std::hash<BinaryDescriptor>{}(read), std::hash<BinaryDescriptor>{}(made));
  // The file lists x86_64 first; the text is sorted by name, so it does not depend on slice order.
  EXPECT_EQ(read.description(), "Name: tool | Path: " + path + " | Architectures: [arm64, x86_64]");
}

}  // namespace
