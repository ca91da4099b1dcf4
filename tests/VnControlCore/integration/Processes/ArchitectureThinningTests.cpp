// Thinning universal executables with the stand-in lipo and otool, over files that llvm-lipo and
// yaml2obj write.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "VnControlCore/Processes/ArchitectureAdapterError.h"
#include "VnControlCore/Processes/ArchitectureProcessAdapter.h"
#include "tests/support/Command.h"
#include "tests/support/RunTask.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/Thrown.h"

namespace {

using namespace vn;
using vn::testing::runCommand;
using vn::testing::runTask;
using vn::testing::ScratchDirectory;
using vn::testing::thrown;
using Adapter = ArchitectureProcessAdapter;

// A thin executable of the processor type with the run paths, written by yaml2obj.
std::string thinExecutable(const ScratchDirectory& scratch, const std::string& name, const std::string& cpuType,
                           const std::vector<std::string>& rpaths) {
  std::string commands;
  std::size_t total = 0;
  for (const auto& rpath : rpaths) {
    // A load command is 12 bytes of fixed fields, the path and its terminating zero, rounded up to
    // a multiple of 8. For "/usr/lib" that is 12 + 8 + 1 = 21, rounded up to 24, which leaves 24 -
    // 12 - 8 = 4 zero bytes of padding. There is always at least one, so the path stays
    // terminated.
    const std::size_t size = (12 + rpath.size() + 1 + 7) / 8 * 8;
    total += size;
    commands += "  - cmd: LC_RPATH\n    cmdsize: " + std::to_string(size) + "\n    path: 12\n    Content: '" + rpath +
                "'\n    ZeroPadBytes: " + std::to_string(size - 12 - rpath.size()) + "\n";
  }
  // ncmds and sizeofcmds are derived from the same list as the commands themselves. They have to
  // agree with it, because a reader of the file walks the load commands by these two numbers.
  const std::string yaml = "--- !mach-o\nFileHeader:\n  magic: 0xFEEDFACF\n  cputype: " + cpuType +
                           "\n  cpusubtype: 0\n  filetype: 0x00000002\n  ncmds: " + std::to_string(rpaths.size()) +
                           "\n  sizeofcmds: " + std::to_string(total) + "\n  flags: 0\n  reserved: 0\nLoadCommands:\n" +
                           commands + "...\n";
  const std::string source = scratch.write(name + ".yaml", yaml);
  auto made = runCommand({"/usr/bin/yaml2obj-14", source, "-o", scratch / name});
  // The helper returns a value, so it cannot use ASSERT_EQ, which needs a void function. A failure
  // is recorded here and the path is returned all the same; what follows in the test may then fail
  // too.
  EXPECT_EQ(made.status, 0) << made.errorOutput;
  return scratch / name;
}

// Both thin files are written beside the result, with the architecture as suffix, and then joined
// by llvm-lipo. Each slice carries a run path of its own, so a caller can tell from a run path
// which slice was read.
std::string universal(const ScratchDirectory& scratch, const std::string& name, const std::string& intelRpath,
                      const std::string& armRpath) {
  const auto intel = thinExecutable(scratch, name + ".x86_64", "0x01000007", {intelRpath});
  const auto arm = thinExecutable(scratch, name + ".arm64", "0x0100000C", {armRpath});
  auto made = runCommand({"/usr/bin/llvm-lipo-14", "-create", intel, arm, "-output", scratch / name});
  EXPECT_EQ(made.status, 0) << made.errorOutput;
  return scratch / name;
}

TEST(ArchitectureThinningTests, RunPathsAreReadFromRealOtoolOutputWholeAndOnlyWithTwoLinesToFollow) {
  ScratchDirectory scratch("otool");
  // The space in the path shows that the value is not cut at the first blank of the listing's
  // line.
  const auto spaced = thinExecutable(scratch, "spaced", "0x0100000C", {"@executable_path/../My Frameworks"});
  auto listing = runCommand({"/usr/bin/llvm-otool-14", "-l", spaced});
  ASSERT_EQ(listing.status, 0);
  EXPECT_EQ(Adapter::extractRpaths(listing.output), std::set<std::string>{"@executable_path/../My Frameworks"});

  // The listing cut after the command's first or second line.
  const auto command = listing.output.find("cmd LC_RPATH");
  ASSERT_NE(command, std::string::npos);
  // The command's line, its size line and its path line follow one another. The first cut ends
  // before the size line, the second before the path line, so in both the path is absent and the
  // result has to be empty.
  const auto lineEnd = listing.output.find('\n', command);
  EXPECT_TRUE(Adapter::extractRpaths(listing.output.substr(0, lineEnd)).empty());
  EXPECT_TRUE(Adapter::extractRpaths(listing.output.substr(0, listing.output.find('\n', lineEnd + 1))).empty());

  EXPECT_EQ(Adapter::extractRpathValue("         path @executable_path/../Frameworks (offset 12)"),
            "@executable_path/../Frameworks");
  // An absolute run path gives no value: just those relative to the executable are of use here.
  // The next line mentions @executable_path outside the listing's "path ... (offset n)" form,
  // after a byte that is not valid UTF-8, and gives none either.
  EXPECT_EQ(Adapter::extractRpathValue("         path /usr/lib (offset 12)"), std::nullopt);
  EXPECT_EQ(Adapter::extractRpathValue("garbage \xff @executable_path"), std::nullopt);
}

TEST(ArchitectureThinningTests, AUniversalExecutableIsThinnedToArm64WithItsSearchPath) {
  ScratchDirectory scratch("thin");
  ScratchDirectory output("thinned");
  // The two run paths differ on purpose: had the Intel slice been read, the environment checked
  // below would end in /intel.
  const auto tool = universal(scratch, "tool", "@executable_path/intel", "@executable_path/../Frameworks");
  // Two architectures are requested and the host's own set is asked for, so this also depends on
  // that set containing arm64.
  auto thinned = runTask(Adapter::thinExecutable(tool, {Architecture::arm64(), Architecture::x86_64()},
                                                 Adapter::hostMachineSupportedArchitectures(), output.path()));

  const std::string name = std::filesystem::path(thinned.path).filename();
  EXPECT_EQ(std::filesystem::path(thinned.path).parent_path(), output.path());
  // Between the tool's name and the architecture stands an uppercase UUID, different on each run,
  // so only its shape can be compared.
  EXPECT_TRUE(
      std::regex_match(name, std::regex("tool[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.arm64")))
      << name;
  auto archs = runCommand({"/usr/bin/llvm-lipo-14", "-archs", thinned.path});
  // Trims trailing blanks and line breaks. If the output holds nothing else, find_last_not_of
  // gives npos, npos + 1 wraps to 0, and the comparison fails on an empty string instead of substr
  // throwing.
  EXPECT_EQ(archs.output.substr(0, archs.output.find_last_not_of(" \n") + 1), "arm64");
  // The stand-in otool lists the arm64 slice of the universal file, as on an arm64 host.
  EXPECT_EQ(thinned.environment, (std::map<std::string, std::string>{
                                     {"DYLD_FRAMEWORK_PATH", scratch.path() + "/../Frameworks"},
                                     {"DYLD_LIBRARY_PATH", scratch.path() + "/../Frameworks"},
                                 }));
}

TEST(ArchitectureThinningTests, TheSearchPathJoinsEveryExecutableRelativeRunPathOnce) {
  ScratchDirectory scratch("search");
  const auto tool = thinExecutable(scratch, "tool", "0x0100000C",
                                   {"@executable_path/a", "/usr/lib", "@executable_path/b", "@loader_path/c"});
  // @executable_path is replaced by the directory of the executable, here the scratch directory.
  // The absolute path and the one relative to @loader_path are left out.
  const std::string path = runTask(Adapter::getFixedupDyldFrameworkPath(tool));
  const std::string a = scratch.path() + "/a";
  const std::string b = scratch.path() + "/b";
  // Either order is accepted, since extractRpaths hands the run paths over as a set and their
  // order in the file is not kept.
  EXPECT_TRUE(path == a + ":" + b || path == b + ":" + a) << path;
  const auto none = thinExecutable(scratch, "none", "0x0100000C", {"/usr/lib"});
  EXPECT_EQ(runTask(Adapter::getFixedupDyldFrameworkPath(none)), "");
}

TEST(ArchitectureThinningTests, AnExecutableWithoutArm64FailsAtVerification) {
  ScratchDirectory scratch("thin");
  const auto intel = thinExecutable(scratch, "intel", "0x01000007", {"/usr/lib"});
  // arm64 is on both sides, so the choice succeeds and the error has to come from looking into the
  // file, which holds x86_64 alone.
  EXPECT_EQ(thrown<ArchitectureAdapterError>([&] {
              runTask(Adapter::thinExecutable(intel, {Architecture::arm64()}, {Architecture::arm64()}, scratch.path()));
            }).description(),
            "Desired architecture arm64 not found in " + intel + " binary");
}

TEST(ArchitectureThinningTests, OnlyArm64AcceptedOnBothSidesCanBeChosen) {
  struct Row {
    std::set<Architecture> requested;
    std::set<Architecture> host;
    std::string text;
  };
  // The first row has a common architecture and is still refused, as it is not arm64. The second
  // has nothing on the host's side, and the third shows that arm64e does not stand in for arm64.
  const std::vector<Row> rows = {
      {{Architecture::x86_64()},
       {Architecture::x86_64()},
       "Could not select an architecture from [x86_64] compatible with [x86_64]"},
      {{Architecture::arm64()}, {}, "Could not select an architecture from [arm64] compatible with []"},
      {{Architecture::arm64e(), Architecture::x86_64()},
       {Architecture::arm64()},
       "Could not select an architecture from [arm64e, x86_64] compatible with [arm64]"},
  };
  for (const auto& row : rows) {
    // The executable does not exist, yet the error is about the choice, so the choice has to fail
    // before the file matters.
    auto error = thrown<ArchitectureAdapterError>(
        [&] { runTask(Adapter::thinExecutable("/nonexistent", row.requested, row.host, "/tmp")); });
    EXPECT_EQ(error.description(), row.text);
  }
}

}  // namespace
