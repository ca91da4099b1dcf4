// Mach-O files written by outside tools (yaml2obj, llvm-lipo), read by our reader and checked
// against what llvm-lipo and llvm-otool read from the same files.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "VnControlCore/Applications/BinaryDescriptor.h"
#include "tests/support/Command.h"
#include "tests/support/ScratchDirectory.h"

namespace {

using namespace vn;
using vn::testing::runCommand;

// Writes the YAML for a 64-bit Mach-O header with two load commands. The sizes are fixed: 24 bytes
// for LC_UUID and 32 for LC_RPATH make the 56 of sizeofcmds. The path starts at byte 12 of its
// command, which leaves 20 bytes for text and zeros: "/opt/a b" has 8 characters and gets 12
// zeros, "/x" gets 18. A run path must stay under 20 characters to keep a closing zero, and a
// longer one than 20 would wrap the unsigned subtraction.
std::string machO(const std::string& cpuType, const std::string& cpuSubtype, const std::string& uuid,
                  const std::string& rpath) {
  return R"(--- !mach-o
FileHeader:
  magic:           0xFEEDFACF
  cputype:         )" +
         cpuType + R"(
  cpusubtype:      )" +
         cpuSubtype + R"(
  filetype:        0x00000002
  ncmds:           2
  sizeofcmds:      56
  flags:           0x00000000
  reserved:        0x00000000
LoadCommands:
  - cmd:             LC_UUID
    cmdsize:         24
    uuid:            )" +
         uuid + R"(
  - cmd:             LC_RPATH
    cmdsize:         32
    path:            12
    Content:         ')" +
         rpath + R"('
    ZeroPadBytes:    )" +
         std::to_string(20 - rpath.size()) + R"(
...
)";
}

TEST(BinaryDescriptorOutsideTools, ThinAndUniversalFilesReadAsTheLLVMToolsReadThem) {
  vn::testing::ScratchDirectory scratch("macho");
  const std::string& folder = scratch.path();
  auto make = [&](const std::string& name, const std::string& yaml) {
    std::ofstream(folder + "/" + name + ".yaml") << yaml;
    auto made = runCommand({"/usr/bin/yaml2obj-14", folder + "/" + name + ".yaml", "-o", folder + "/" + name});
    EXPECT_EQ(made.status, 0) << made.errorOutput;
    return folder + "/" + name;
  };
  // The space in this run path makes the reader and the pattern for otool's listing prove that
  // they take the whole path and not just its first word.
  const auto arm = make("arm", machO("0x0100000C", "0x00000000", "11223344-5566-7788-99AA-BBCCDDEEFF00", "/opt/a b"));
  const auto intel = make("intel", machO("0x01000007", "0x00000003", "99999999-5566-7788-99AA-BBCCDDEEFF00", "/x"));
  const auto fat = folder + "/fat";
  ASSERT_EQ(runCommand({"/usr/bin/llvm-lipo-14", "-create", arm, intel, "-output", fat}).status, 0);

  for (const auto& path : {arm, intel, fat}) {
    SCOPED_TRACE(path);
    BinaryDescriptor descriptor(path);
    // Sets on both sides compare which architectures were found without regard to the order in
    // which either reader gives them.
    std::set<std::string> ours;
    for (const auto& architecture : descriptor.architectures()) ours.insert(architecture.rawValue);
    std::set<std::string> theirs;
    std::istringstream words(runCommand({"/usr/bin/llvm-lipo-14", "-archs", path}).output);
    for (std::string word; words >> word;) theirs.insert(word);
    EXPECT_EQ(ours, theirs);

    // otool lists the slice of the host, so compare with a thin file's own listing.
    const std::string listed = runCommand({"/usr/bin/llvm-otool-14", "-l", path == fat ? intel : path}).output;
    // The matches hold iterators into listed, so that string has to stay a named variable for as
    // long as they are read.
    std::smatch uuid, rpath;
    ASSERT_TRUE(std::regex_search(listed, uuid, std::regex("uuid ([0-9A-F-]+)")));
    ASSERT_TRUE(std::regex_search(listed, rpath, std::regex("path (.*) \\(offset 12\\)")));
    // For the universal file the listing came from the Intel file, which need not be the slice the
    // descriptor reads, so its UUID and run paths are compared separately after the loop.
    if (path != fat) {
      ASSERT_TRUE(descriptor.uuid());
      EXPECT_EQ(descriptor.uuid()->UUIDString(), uuid[1].str());
      EXPECT_EQ(descriptor.rpaths(), std::vector<std::string>{rpath[1].str()});
    }
  }
  // A universal file gives the UUID and run paths of its first slice, in the order lipo lists them.
  std::istringstream order(runCommand({"/usr/bin/llvm-lipo-14", "-archs", fat}).output);
  std::string first;
  // Extraction stops at the first space, which leaves the name of the first slice alone.
  order >> first;
  BinaryDescriptor firstSlice(first == "arm64" ? arm : intel);
  BinaryDescriptor universal(fat);
  ASSERT_TRUE(universal.uuid());
  EXPECT_EQ(universal.uuid(), firstSlice.uuid());
  EXPECT_EQ(universal.rpaths(), firstSlice.rpaths());
}

}  // namespace
