// Relocating a bundle's run paths on the stand-in tools: install_name_tool rewrites them, our
// reader and llvm-otool read them back, and the bundle is signed again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "VnControlCore/Applications/BundleDescriptor.h"
#include "VnControlCore/Codesigning/CodesignProvider.h"
#include "VnControlCore/Xcode/XcodeConfiguration.h"
#include "tests/support/Command.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/RunTask.h"
#include "tests/support/ScratchDirectory.h"
#include "vnp/paths/Paths.h"

namespace {

using namespace vn;
using vn::testing::runCommand;
using vn::testing::runTask;
using vn::testing::ScratchDirectory;

// An arm64 executable with the two run paths, written by yaml2obj.
void writeExecutable(const ScratchDirectory& scratch, const std::string& path, const std::string& first,
                     const std::string& second) {
  // Builds one LC_RPATH command whose size is the 12 bytes before the text, the text and at least
  // one closing zero, rounded up to a multiple of 8. For the 27 characters of
  // "@executable_path/Frameworks" that is 12 + 27 + 1 = 40, already a multiple, with one zero of
  // padding.
  auto command = [](const std::string& rpath) {
    const std::size_t size = (12 + rpath.size() + 1 + 7) / 8 * 8;
    return "  - cmd: LC_RPATH\n    cmdsize: " + std::to_string(size) + "\n    path: 12\n    Content: '" + rpath +
           "'\n    ZeroPadBytes: " + std::to_string(size - 12 - rpath.size()) + "\n";
  };
  const std::string commands = command(first) + command(second);
  // The header must state the sum of both command sizes, so this repeats the rounding of the
  // lambda and has to change together with it. Run paths of 27 and 66 characters give 40 + 80 =
  // 120.
  const std::size_t sizeOfCommands = (12 + first.size() + 1 + 7) / 8 * 8 + (12 + second.size() + 1 + 7) / 8 * 8;
  const std::string yaml =
      "--- !mach-o\nFileHeader:\n  magic: 0xFEEDFACF\n  cputype: 0x0100000C\n"
      "  cpusubtype: 0x00000000\n  filetype: 0x00000002\n  ncmds: 2\n  sizeofcmds: " +
      std::to_string(sizeOfCommands) + "\n  flags: 0\n  reserved: 0\nLoadCommands:\n" + commands + "...\n";
  const std::string source = scratch.write("executable.yaml", yaml);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  auto made = runCommand({"/usr/bin/yaml2obj-14", source, "-o", path});
  // A fatal assertion leaves just this helper, and the calling test carries on after it.
  ASSERT_EQ(made.status, 0) << made.errorOutput;
}

// Also resolves the developer directory, before any coroutine asks, as a program's main does.
BundleDescriptor makeApp(const ScratchDirectory& scratch, const std::string& first, const std::string& second) {
  (void)XcodeConfiguration::developerDirectory();
  // CFBundleExecutable has to match the name of the file written next, since the tests reach the
  // executable through the bundle's binary(). Both files are in place before the descriptor is
  // made.
  scratch.write("App.app/Info.plist",
                "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                "<string>com.example.app</string><key>CFBundleExecutable</key><string>App</string></dict></plist>");
  writeExecutable(scratch, scratch / "App.app/App", first, second);
  return BundleDescriptor(scratch / "App.app", false);
}

// Only the run path that points into another Xcode may change. The one relative to the executable
// must come back as it was and in its old position.
TEST(BundleRelocationTests, RunPathsIntoAnotherXcodeAreRewrittenAndTheBundleSignedAgain) {
  ScratchDirectory scratch("relocate");
  const std::string foreign = "/Applications/Xcode 15.2.app/Contents/Developer/Library/Frameworks";
  auto bundle = makeApp(scratch, "@executable_path/Frameworks", foreign);
  auto logger = std::make_shared<vn::testing::RecordingLogger>();
  runTask(bundle.updatePathsForRelocation(std::make_shared<CodesignProvider>("-", logger), logger));

  // The part up to Contents/Developer is replaced by the current developer directory, and the
  // rest, /Library/Frameworks, is kept.
  const std::string moved = XcodeConfiguration::developerDirectory() + "/Library/Frameworks";
  // A new descriptor reads the file again, because the one in the bundle still holds the earlier
  // values.
  EXPECT_EQ(BinaryDescriptor(bundle.binary()->path()).rpaths(),
            (std::vector<std::string>{"@executable_path/Frameworks", moved}));
  // The bundle's description keeps what it read before the rewrite.
  EXPECT_EQ(bundle.binary()->rpaths(), (std::vector<std::string>{"@executable_path/Frameworks", foreign}));
  auto listing = runCommand({"/usr/bin/llvm-otool-14", "-l", bundle.binary()->path()});
  EXPECT_NE(listing.output.find("path " + moved + " (offset 12)"), std::string::npos) << listing.output;
  // The tool writes this display to its error output. The newline in the searched text ties CDHash
  // to the start of a line, so that a longer key such as CandidateCDHash does not count.
  auto display = runCommand({vnp::paths::host("/usr/bin/codesign"), "-dvvvv", bundle.path()});
  EXPECT_NE(display.errorOutput.find("\nCDHash="), std::string::npos) << display.errorOutput;

  const auto messages = logger->messages();
  EXPECT_EQ(messages.front(), "Updating rpaths for binary {" + foreign + " => " + moved + "}");
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Re-Codesigning after rpath update " + bundle.path()),
            messages.end());
}

// The second run path has a Contents/Developer part as well, but in an app that is not Xcode, so
// that part alone must not be enough to have it rewritten.
TEST(BundleRelocationTests, WithoutARunPathToMoveNoToolRunsButTheBundleIsStillSigned) {
  ScratchDirectory scratch("relocate");
  auto bundle = makeApp(scratch, "@executable_path/Frameworks", "/Applications/Foo.app/Contents/Developer/usr/lib");
  const auto before = std::filesystem::last_write_time(bundle.binary()->path());
  auto logger = std::make_shared<vn::testing::RecordingLogger>();
  // The provider gets no logger, which keeps its own signing messages out of the list, so the next
  // check can demand exactly one message.
  runTask(bundle.updatePathsForRelocation(std::make_shared<CodesignProvider>("-", nullptr), logger));
  EXPECT_EQ(logger->messages(), std::vector<std::string>{"Re-Codesigning after rpath update " + bundle.path()});
  // An unchanged time shows that neither a rewrite nor the signing wrote to the executable. The
  // seal checked next is what shows that signing took place.
  EXPECT_EQ(std::filesystem::last_write_time(bundle.binary()->path()), before);
  EXPECT_TRUE(std::filesystem::exists(scratch / "App.app/_CodeSignature/CodeResources"));
}

}  // namespace
