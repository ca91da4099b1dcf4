/*
 * Writes small application bundles to disk and checks what BundleDescriptor and SimulatorApp read
 * back from them, or which error they raise. The helpers form a chain: text wraps a value as plist
 * XML, infoPlist joins the entries into a document, and makeBundle writes that document and an
 * executable below a ScratchDirectory and returns the bundle's full path. A test then passes the
 * path to a constructor or search and compares accessors, log messages or error texts. Bundles
 * must be on disk before they are read, so each step writes first and describes afterwards. The
 * run path and equality tests work on values in memory and need no files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "VnControlCore/Applications/BinaryDescriptorError.h"
#include "VnControlCore/Applications/BundleDescriptor.h"
#include "VnControlCore/Applications/BundleDescriptorError.h"
#include "VnControlCore/Applications/SimulatorApp.h"
#include "tests/support/Command.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/Thrown.h"

namespace {

using namespace vn;
using vn::testing::ScratchDirectory;
using vn::testing::thrown;

// The smallest thin arm64 Mach-O file: a header without load commands.
std::string machO() {
  std::string bytes(32, '\0');
  // The array overwrites the first eight bytes in place and the other 24 of the 32 stay zero,
  // which makes the count of load commands zero. The length has to be given explicitly: the array
  // holds zero bytes, and a copy that treated it as a C string would stop after five.
  const unsigned char header[] = {0xCF, 0xFA, 0xED, 0xFE, 0x0C, 0x00, 0x00, 0x01};
  bytes.replace(0, sizeof header, reinterpret_cast<const char*>(header), sizeof header);
  return bytes;
}

// Values are inserted as raw XML, so the caller picks the plist type: text("x") gives a string,
// while "<integer>7</integer>" gives a number. Nothing is escaped, so keys and values must not
// contain characters such as & or < unless they are meant as markup.
std::string infoPlist(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string body;
  for (const auto& [key, value] : entries) body += "<key>" + key + "</key>" + value;
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body + "</dict></plist>\n";
}

std::string text(const std::string& value) { return "<string>" + value + "</string>"; }

// Flat puts Info.plist and the executable straight into the bundle folder; contents puts them at
// Contents/Info.plist and in Contents/MacOS.
enum class Layout { flat, contents };

// A bundle at `relative` below the scratch folder with an Info.plist (XML, or binary through
// plistutil) and, unless empty, an executable with the given contents.
std::string makeBundle(const ScratchDirectory& scratch, const std::string& relative, Layout layout,
                       const std::vector<std::pair<std::string, std::string>>& entries, const std::string& executable,
                       const std::string& executableContents = machO(), bool binaryPlist = false) {
  const std::string bundle = scratch / relative;
  const std::string plist = bundle + (layout == Layout::contents ? "/Contents/Info.plist" : "/Info.plist");
  // ScratchDirectory::write takes a path relative to the scratch folder, so the folder and the
  // slash after it are cut off. With a scratch folder /tmp/s, the plist /tmp/s/A.app/Info.plist
  // loses seven characters and becomes A.app/Info.plist.
  scratch.write(plist.substr(scratch.path().size() + 1), infoPlist(entries));
  if (binaryPlist) {
    // The binary form goes to a neighbouring file that then replaces the XML one, so plistutil
    // never writes to the file it is reading. The status is checked with EXPECT because ASSERT
    // cannot be used in a function that returns a value.
    auto converted = vn::testing::runCommand({"/usr/bin/plistutil", "-i", plist, "-o", plist + ".bin", "-f", "bin"});
    EXPECT_EQ(converted.status, 0) << converted.errorOutput;
    std::filesystem::rename(plist + ".bin", plist);
  }
  if (!executable.empty()) {
    const std::string folder = layout == Layout::contents ? relative + "/Contents/MacOS" : relative;
    scratch.write(folder + "/" + executable, executableContents);
  }
  return bundle;
}

// The name is taken from CFBundleName if that is a string, then from CFBundleExecutable, then from
// the folder's name without its extension. The last row has neither entry, so "My App.app" yields
// "My App" both as the name and as the executable to look for.
TEST(BundleDescriptorTests, DescribesBundlesOfBothLayoutsAndPlistFormatsWithTheNameFallbacks) {
  ScratchDirectory scratch("bundle");
  struct Row {
    const char* label;
    std::string path;
    std::string name;
    std::string identifier;
    std::string executable;
  };
  // The makeBundle calls run while this list is being built, so all five bundles exist before the
  // loop describes the first. They can share one scratch folder because their folder names differ.
  const std::vector<Row> rows = {
      {"flat, XML",
       makeBundle(scratch, "Flat.app", Layout::flat,
                  {{"CFBundleName", text("Flat Name")},
                   {"CFBundleIdentifier", text("com.example.flat")},
                   {"CFBundleExecutable", text("FlatExe")}},
                  "FlatExe"),
       "Flat Name", "com.example.flat", "FlatExe"},
      {"Contents, binary",
       makeBundle(scratch, "Mac.app", Layout::contents,
                  {{"CFBundleName", text("Mac")},
                   {"CFBundleIdentifier", text("com.example.mac")},
                   {"CFBundleExecutable", text("MacExe")}},
                  "MacExe", machO(), true),
       "Mac", "com.example.mac", "MacExe"},
      {"the executable's name without CFBundleName",
       makeBundle(scratch, "Exe.app", Layout::flat,
                  {{"CFBundleIdentifier", text("com.example.exe")}, {"CFBundleExecutable", text("Demo")}}, "Demo"),
       "Demo", "com.example.exe", "Demo"},
      {"a name of the wrong type counts as absent",
       makeBundle(scratch, "Typed.app", Layout::flat,
                  {{"CFBundleName", "<integer>7</integer>"},
                   {"CFBundleIdentifier", text("com.example.typed")},
                   {"CFBundleExecutable", text("Typed")}},
                  "Typed"),
       "Typed", "com.example.typed", "Typed"},
      {"the folder's name without either",
       makeBundle(scratch, "My App.app", Layout::flat, {{"CFBundleIdentifier", text("com.example.my")}}, "My App"),
       "My App", "com.example.my", "My App"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    BundleDescriptor bundle(row.path, false);
    EXPECT_EQ(bundle.name(), row.name);
    EXPECT_EQ(bundle.identifier(), row.identifier);
    EXPECT_EQ(bundle.path(), row.path);
    // ASSERT ends the test here when there is no binary; the lines below would otherwise
    // dereference an empty optional.
    ASSERT_TRUE(bundle.binary());
    EXPECT_EQ(bundle.binary()->name(), row.executable);
    EXPECT_EQ(bundle.binary()->architectures(), std::set{BinaryArchitecture::arm64()});
    EXPECT_EQ(bundle.description(), "Name: " + row.name + " | ID: " + row.identifier);
  }
}

// Each bundle here lacks one thing, so the error can be pinned to it: the identifier, the folder
// itself, a Mach-O executable, or any executable at all.
TEST(BundleDescriptorTests, BundlesThatCannotBeDescribedFailWithTheirReason) {
  ScratchDirectory scratch("bundle");
  const auto anonymous = makeBundle(scratch, "NoID.app", Layout::flat, {{"CFBundleName", text("Shown")}}, "NoID");
  // The message names the bundle by its folder, 'NoID.app', and not by the CFBundleName "Shown"
  // that the plist does provide.
  EXPECT_EQ(thrown<BundleDescriptorError>([&] { BundleDescriptor(anonymous, false); }).description(),
            "Could not obtain Bundle ID for bundle 'NoID.app' at " + anonymous);
  // With true as the second argument a missing identifier is no error: the bundle's name, "Shown",
  // stands in for it.
  EXPECT_EQ(BundleDescriptor(anonymous, true).identifier(), "Shown");

  EXPECT_EQ(thrown<BundleDescriptorError>([&] { BundleDescriptor(scratch / "Missing.app", false); }).description(),
            "Failed to load bundle at path " + scratch / "Missing.app");

  const auto script =
      makeBundle(scratch, "Script.app", Layout::flat, {{"CFBundleIdentifier", text("com.s")}}, "Script", "#!/bin/sh\n");
  // The executable is found but does not start like a Mach-O file, so the binary's own error type
  // comes through instead of being turned into a BundleDescriptorError.
  auto notMachO = thrown<BinaryDescriptorError>([&] { BundleDescriptor(script, false); });
  EXPECT_TRUE(std::holds_alternative<BinaryDescriptorError::MagicUnrecognized>(notMachO.value()));

  // The plist names no executable and the folder holds no file called "Empty" either, so the
  // fallback to the folder's name finds nothing.
  const auto empty = makeBundle(scratch, "Empty.app", Layout::flat, {{"CFBundleIdentifier", text("com.e")}}, "");
  EXPECT_EQ(thrown<BundleDescriptorError>([&] { BundleDescriptor(empty, false); }).description(),
            "Could not obtain binary path for bundle " + empty);
}

TEST(BundleDescriptorTests, FindsTheOneApplicationOfAnUnpackedArchive) {
  // The fill functions below capture this list by reference and run later, in the loop, so it has
  // to outlive the rows.
  const std::vector<std::pair<std::string, std::string>> info = {{"CFBundleIdentifier", text("com.example.app")},
                                                                 {"CFBundleExecutable", text("App")}};
  struct Row {
    const char* label;
    std::function<void(const ScratchDirectory&)> fill;
    std::string expected;  // the bundle's folder name, or the error text
  };
  // Only the folder "root" is searched. The nested Widget.app would raise the count to two if the
  // search went into bundles. One.app and Payload/Two.app lie at different depths, and both count.
  // The link points to a complete bundle beside "root", so following it would wrongly succeed; the
  // link is still listed among the present files.
  const std::vector<Row> rows = {
      {"a plug-in inside the application is not looked at",
       [&](const ScratchDirectory& s) {
         makeBundle(s, "root/Payload/App.app", Layout::flat, info, "App");
         makeBundle(s, "root/Payload/App.app/PlugIns/Widget.app", Layout::flat, info, "App");
       },
       "App.app"},
      {"two applications",
       [&](const ScratchDirectory& s) {
         makeBundle(s, "root/One.app", Layout::flat, info, "App");
         makeBundle(s, "root/Payload/Two.app", Layout::flat, info, "App");
       },
       "Expected only one Application in IPA, found 2: "},
      {"an empty folder", [](const ScratchDirectory& s) { std::filesystem::create_directories(s / "root"); },
       "Could not find an Application in IPA, present files []"},
      {"a file named x.app", [](const ScratchDirectory& s) { s.write("root/x.app", "not a bundle"); },
       "Could not find an Application in IPA, present files [x.app]"},
      {"a link named x.app is neither taken nor followed",
       [&](const ScratchDirectory& s) {
         makeBundle(s, "outside/Real.app", Layout::flat, info, "App");
         std::filesystem::create_directories(s / "root");
         std::filesystem::create_directory_symlink(s / "outside/Real.app", s / "root/x.app");
       },
       "Could not find an Application in IPA, present files [x.app]"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // A new scratch folder for each row keeps the bundles of one row from being counted in the
    // next.
    ScratchDirectory scratch("archive");
    row.fill(scratch);
    auto logger = std::make_shared<vn::testing::RecordingLogger>();
    // The expected text also selects the branch: "App.app" ends in ".app" and stands for success,
    // while an error text such as "present files [x.app]" ends in a bracket and goes to the else
    // branch.
    if (row.expected.ends_with(".app")) {
      auto bundle = BundleDescriptor::findAppPath(scratch / "root", logger);
      EXPECT_EQ(std::filesystem::path(bundle.path()).filename(), row.expected);
      EXPECT_EQ(logger->messages().back(), "Bundle in IPA is Name: App | ID: com.example.app");
    } else {
      auto error = thrown<BundleDescriptorError>([&] { BundleDescriptor::findAppPath(scratch / "root", logger); });
      // Only the start is compared, because the text for two applications continues with what was
      // found. Their names are then checked as a set, so the order in which the search meets the
      // folders does not matter.
      EXPECT_TRUE(error.description().starts_with(row.expected)) << error.description();
      if (auto* several = std::get_if<BundleDescriptorError::MultipleApplicationsInIPA>(&error.value())) {
        EXPECT_EQ(std::set<std::string>(several->found.begin(), several->found.end()),
                  (std::set<std::string>{"One.app", "Two.app"}));
      }
    }
    // This message is expected first in every row, whether the search succeeds or throws, so a
    // failed search still leaves its starting folder in the log.
    EXPECT_EQ(logger->messages().front(), "Finding Application Path from root directory " + scratch / "root");
  }
}

TEST(BundleDescriptorTests, NamesThatAreNotUTF8AppearLossilyInTheSearchError) {
  ScratchDirectory scratch("archive");
  // The byte 0xFF cannot occur in valid UTF-8. It must come out as the single replacement
  // character U+FFFD with the rest of the name intact, and the null logger shows that a search can
  // do without one.
  scratch.write(std::string("root/bad\xff") + "name", "");
  auto error = thrown<BundleDescriptorError>([&] { BundleDescriptor::findAppPath(scratch / "root", nullptr); });
  EXPECT_EQ(error.description(), "Could not find an Application in IPA, present files [bad\uFFFDname]");
}

TEST(BundleDescriptorTests, AnApplicationIsAFolderWhoseNameEndsInDotApp) {
  ScratchDirectory scratch("isapp");
  std::filesystem::create_directories(scratch / "Good.app");
  std::filesystem::create_directories(scratch / "Foo.APP");
  scratch.write("Plain.app", "");
  // The suffix is compared by exact case, so "Foo.APP" is refused although it is a folder.
  // "Plain.app" is refused as a regular file, and "None.app", which does not exist, gives false
  // and not an error.
  const std::vector<std::pair<std::string, bool>> rows = {
      {scratch / "Good.app", true},  {scratch / "Foo.APP", false}, {scratch / "Plain.app", false},
      {scratch / "None.app", false}, {scratch.path(), false},
  };
  for (const auto& [path, expected] : rows) EXPECT_EQ(BundleDescriptor::isApplication(path), expected) << path;
}

TEST(BundleDescriptorTests, RunPathsIntoAnotherXcodeMoveToTheSelectedDeveloperDirectory) {
  const std::string developer = "/Applications/Xcode.app/Contents/Developer";
  const std::string frameworks = "/Platforms/MacOSX.platform/Developer/Library/Frameworks";
  // Two developer directories in one path: the replacement starts at the lower-case xcode-beta.app
  // and reaches through the last Contents/Developer, so only "/y" survives behind the selected
  // directory.
  const std::string twice =
      "/Applications/xcode-beta.app/Contents/Developer/x/Applications/Xcode_1.app/Contents/Developer/y";
  auto map = BundleDescriptor::interpolateRpathReplacements(
      {"/Applications/Xcode_15.2.app/Contents/Developer" + frameworks, "@executable_path/Frameworks",
       "/Applications/Foo.app/Contents/Developer/usr/lib", twice,
       "/Applications/Xcode_15.2.app/Contents/Developer" + frameworks},
      developer);
  // The map holds just the run paths that change. "@executable_path/Frameworks" and the path into
  // Foo.app have no entry, and the run path given twice collapses into one key.
  EXPECT_EQ(map, (std::map<std::string, std::string>{
                     {"/Applications/Xcode_15.2.app/Contents/Developer" + frameworks, developer + frameworks},
                     {twice, developer + "/y"},
                 }));

  // A huge run path from a hostile binary is matched within the engine's limits.
  const std::string huge = "/Applications/Xcode" + std::string(1 << 20, 'a') + ".app/Contents/Developer/z";
  // Giving up on the huge path is allowed, but a wrong replacement is not. The million slashes
  // name no Xcode and must not get an entry, so the map has one element at most.
  auto replaced = BundleDescriptor::interpolateRpathReplacements({huge, std::string(1 << 20, '/')}, developer);
  EXPECT_LE(replaced.size(), 1u);
  if (!replaced.empty()) EXPECT_EQ(replaced.at(huge), developer + "/z");
}

// A line of many Xcodes without a developer directory before the line that has one: the search
// tried each of them to the line's end, ran out of its budget and left the run path as it was.
TEST(BundleDescriptorTests, ARunPathOfManyXcodesIsSearchedWhole) {
  const std::string developer = "/Applications/Xcode.app/Contents/Developer";
  // The piece is 19 characters long, so the loop stops after 55,189 copies, at 1,048,591
  // characters, the first multiple of 19 that is not below 1 << 20.
  std::string xcodes;
  while (xcodes.size() < (1u << 20)) xcodes += "/Applications/Xcode";
  const std::string rpath = xcodes + "\n/Applications/Xcode_9.app/Contents/Developer/z";
  // The replacement begins on the second line, so the long first line and the line break stay in
  // front of the new path unchanged.
  EXPECT_EQ(BundleDescriptor::interpolateRpathReplacements({rpath}, developer),
            (std::map<std::string, std::string>{{rpath, xcodes + "\n" + developer + "/z"}}));
}

// Two binaries that differ just in having a UUID count as equal, and so do the bundles around
// them. A missing binary, another identifier or another architecture each make the bundles differ.
TEST(BundleDescriptorTests, EqualityComparesFieldsAndTheBinaryByItsOwnRule) {
  BinaryDescriptor binary("App", {BinaryArchitecture::arm64()}, std::nullopt, "/a/App.app/App");
  BinaryDescriptor otherUUID("App", {BinaryArchitecture::arm64()}, vnp::fnd::UUID(), "/a/App.app/App");
  BundleDescriptor bundle("App", "com.a", "/a/App.app", binary);
  const BundleDescriptor copy = bundle;
  EXPECT_EQ(copy, bundle);
  EXPECT_EQ(BundleDescriptor("App", "com.a", "/a/App.app", otherUUID), bundle);
  // Equal values must have equal hashes, or a hashed container could hold both or miss one. The
  // hash therefore must not depend on the UUID that equality ignores.
  EXPECT_EQ(std::hash<BundleDescriptor>{}(BundleDescriptor("App", "com.a", "/a/App.app", otherUUID)),
            std::hash<BundleDescriptor>{}(bundle));
  EXPECT_NE(BundleDescriptor("App", "com.a", "/a/App.app", std::nullopt), bundle);
  EXPECT_NE(BundleDescriptor("App", "com.b", "/a/App.app", binary), bundle);
  EXPECT_NE(BundleDescriptor("App", "com.a", "/a/App.app",
                             BinaryDescriptor("App", {BinaryArchitecture::x86_64()}, std::nullopt, "/a/App.app/App")),
            bundle);
}

TEST(BundleDescriptorTests, TheSimulatorApplicationIsDeviceHubWhenPresentElseSimulator) {
  ScratchDirectory scratch("xcode");
  const std::string developer = scratch / "Xcode.app/Contents/Developer";
  // This plist has no CFBundleIdentifier and no executable is written, so the identifier expected
  // below cannot come from the file, and the missing binary must be tolerated.
  makeBundle(scratch, "Xcode.app/Contents/Developer/Applications/Simulator.app", Layout::contents,
             {{"CFBundleExecutable", text("Simulator")}}, "");
  auto simulator = SimulatorApp::read(developer);
  EXPECT_EQ(simulator.name(), "Simulator");
  EXPECT_EQ(simulator.identifier(), "com.apple.iphonesimulator");
  EXPECT_EQ(simulator.path(), developer + "/Applications/Simulator.app");
  EXPECT_FALSE(simulator.binary());

  // DeviceHub.app lies in Contents/Applications, beside the developer directory and not below it.
  // Simulator.app is still in place, so the next read shows which of the two is preferred, and
  // that read looks at the disk again.
  makeBundle(scratch, "Xcode.app/Contents/Applications/DeviceHub.app", Layout::contents,
             {{"CFBundleName", text("Device Hub")}, {"CFBundleIdentifier", text("com.apple.DeviceHub")}}, "");
  auto hub = SimulatorApp::read(developer);
  EXPECT_EQ(hub.description(), "Name: Device Hub | ID: com.apple.DeviceHub");
  EXPECT_EQ(hub.path(), scratch / "Xcode.app/Contents/Applications/DeviceHub.app");

  // When neither application is there, the error gives the path at which Simulator.app was
  // expected.
  EXPECT_EQ(thrown<BundleDescriptorError>([&] { SimulatorApp::read(scratch / "none"); }).description(),
            "Could not load Simulator.app bundle at '" + scratch / "none/Applications/Simulator.app" + "'");

  // The stand-in's selected Xcode has only Simulator.app.
  const auto& selected = SimulatorApp::selected();
  EXPECT_EQ(selected.description(), "Name: Simulator | ID: com.apple.iphonesimulator");
  // Comparing addresses shows that both calls return the same object, not two equal ones.
  EXPECT_EQ(&SimulatorApp::selected(), &selected);
}

}  // namespace
