/*
 * Lays out small bundle folders in scratch directories and checks what Bundle reports of them:
 * identifier, executable, resource folder, load errors and how each file was found. A test writes
 * the files, asks for the bundle by path and compares the answers; where caching matters it
 * compares shared pointers, since the same pointer means the kept object was handed out again. The
 * static lookups share state across the process, so tests that look a bundle up by identifier use
 * identifiers of their own. Tests of eviction hold on to the old objects, so that a new one cannot
 * turn up at an old address and pass for it.
 */
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScratchDirectory.h"
#include "vnp/fnd/Bundle.h"
#include "vnp/fnd/PropertyList.h"
#include "vnp/posix/Descriptor.h"

namespace {

using vn::testing::ScopedEnvironment;
using vn::testing::ScratchDirectory;
using vnp::fnd::Bundle;

// Puts `extra` inside the dictionary after the identifier, as raw XML: it has to be whole key and
// value pairs, and neither argument is escaped.
std::string infoPlist(const std::string& identifier, const std::string& extra = "") {
  return "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>" + identifier + "</string>" + extra +
         "</dict></plist>";
}

// App.app carries a second Info.plist under Resources, whose identifier must not win over the one
// in Contents. Kit and Bare name no executable, so the folder's name without its extension is
// looked for; Plain has no file of that name and so no executable path.
TEST(Bundle, FindsTheInfoPlistInItsThreePlaces) {
  ScratchDirectory scratch;
  scratch.write("App.app/Contents/Info.plist",
                infoPlist("com.example.app", "<key>CFBundleExecutable</key><string>Runner</string>"));
  // An empty file will do, as the executable is only located here and not loaded.
  scratch.write("App.app/Contents/MacOS/Runner", "");
  scratch.write("App.app/Resources/Info.plist", infoPlist("com.example.wrong"));
  scratch.write("Kit.framework/Resources/Info.plist", infoPlist("com.example.kit"));
  scratch.write("Kit.framework/Kit", "");
  scratch.write("Plain.bundle/Info.plist", infoPlist("com.example.plain"));
  scratch.write("Bare.bundle/Bare", "");

  // A null identifier or executable stands for an expected nullopt.
  struct Case {
    const char* bundle;
    const char* identifier;
    const char* executable;
  } cases[] = {
      {"App.app", "com.example.app", "App.app/Contents/MacOS/Runner"},
      {"Kit.framework", "com.example.kit", "Kit.framework/Kit"},
      {"Plain.bundle", "com.example.plain", nullptr},
      {"Bare.bundle", nullptr, "Bare.bundle/Bare"},
  };
  for (const auto& c : cases) {
    auto bundle = Bundle::bundleWithPath(scratch / c.bundle);
    ASSERT_TRUE(bundle) << c.bundle;
    EXPECT_EQ(bundle->bundlePath(), scratch / c.bundle);
    EXPECT_EQ(bundle->bundleIdentifier(), c.identifier ? std::optional<std::string>(c.identifier) : std::nullopt);
    EXPECT_EQ(bundle->executablePath(), c.executable ? std::optional(scratch / c.executable) : std::nullopt);
    EXPECT_FALSE(bundle->isLoaded());
  }
  // The lookup by identifier gives the very object the path gives, here a bundle already asked for
  // by path in the loop above.
  EXPECT_EQ(Bundle::bundleWithIdentifier("com.example.kit"), Bundle::bundleWithPath(scratch / "Kit.framework"));
  EXPECT_FALSE(Bundle::bundleWithIdentifier("com.example.none"));
}

// Spellings of one path share one object. The folder `x` does not exist, so `x/..` has to be
// resolved in the text of the path: asking the file system would fail. A missing folder, a regular
// file and an empty path give no bundle.
TEST(Bundle, OneObjectPerPathAndNoneWithoutADirectory) {
  ScratchDirectory scratch;
  scratch.write("Kit.framework/Kit", "");
  auto bundle = Bundle::bundleWithPath(scratch / "Kit.framework");
  ASSERT_TRUE(bundle);
  EXPECT_EQ(Bundle::bundleWithPath(scratch / "./Kit.framework/"), bundle);
  EXPECT_EQ(Bundle::bundleWithPath(scratch / "x/../Kit.framework"), bundle);
  EXPECT_FALSE(Bundle::bundleWithPath(scratch / "Missing.framework"));
  EXPECT_FALSE(Bundle::bundleWithPath(scratch / "Kit.framework/Kit"));
  EXPECT_FALSE(Bundle::bundleWithPath(""));
}

// While the files stay as they are the same object comes back; once the folder is replaced, the
// next request by path reads it anew.
TEST(Bundle, ABundleRebuiltAtItsPathIsReadAgain) {
  ScratchDirectory scratch;
  scratch.write("App.app/Info.plist", infoPlist("com.example.first"));
  auto first = Bundle::bundleWithPath(scratch / "App.app");
  EXPECT_EQ(Bundle::bundleWithPath(scratch / "App.app"), first);

  std::filesystem::remove_all(scratch / "App.app");
  scratch.write("App.app/Info.plist", infoPlist("com.example.rebuilt"));
  auto rebuilt = Bundle::bundleWithPath(scratch / "App.app");
  EXPECT_EQ(rebuilt->bundleIdentifier(), "com.example.rebuilt");
  EXPECT_EQ(Bundle::bundleWithIdentifier("com.example.rebuilt"), rebuilt);
  // The test still holds `first`, yet its identifier is no longer found: a replaced bundle leaves
  // the lookup even while someone keeps the object.
  EXPECT_FALSE(Bundle::bundleWithIdentifier("com.example.first"));
  // An Info.plist that moves to another of its places counts as a change too.
  scratch.write("App.app/Contents/Info.plist", infoPlist("com.example.moved"));
  EXPECT_EQ(Bundle::bundleWithPath(scratch / "App.app")->bundleIdentifier(), "com.example.moved");
}

// Old is asked for once and Kept again after each new bundle. The loop adds as many bundles as the
// cache may hold, so something has to go, and it must be Old, the one left unasked longest.
TEST(Bundle, TheCacheKeepsTheMostRecentlyAskedFor) {
  ScratchDirectory scratch;
  scratch.write("Old.bundle/Info.plist", infoPlist("com.example.old"));
  scratch.write("Kept.bundle/Info.plist", infoPlist("com.example.kept"));
  auto old = Bundle::bundleWithPath(scratch / "Old.bundle");
  auto kept = Bundle::bundleWithPath(scratch / "Kept.bundle");
  for (std::size_t index = 0; index < Bundle::cacheLimit; ++index) {
    const std::string name = "B" + std::to_string(index) + ".bundle";
    // A bare directory is enough for a bundle, with neither an Info.plist nor an executable in it.
    std::filesystem::create_directories(scratch / name);
    ASSERT_TRUE(Bundle::bundleWithPath(scratch / name));
    EXPECT_EQ(Bundle::bundleWithPath(scratch / "Kept.bundle"), kept);
  }
  // `old` is still held, so a bundle made anew must have another address and the comparison is
  // sound.
  EXPECT_NE(Bundle::bundleWithPath(scratch / "Old.bundle"), old);
  EXPECT_EQ(Bundle::bundleWithPath(scratch / "Kept.bundle"), kept);
}

// A binary Info.plist {"Blocks": [...]} whose array refers `references` times to 16 shared 4 KiB
// data blocks: a file of some 64 KiB whose values hold a mebibyte once read.
std::string sharedBlocksInfoPlist(int references) {
  // Appends the low `size` bytes of a value, highest first, as the format stores its numbers: 256
  // in two bytes becomes 01 00.
  const auto put = [](std::string& out, std::uint64_t value, int size) {
    for (int shift = 8 * (size - 1); shift >= 0; shift -= 8) out += static_cast<char>(value >> shift);
  };
  constexpr int kBlocks = 16;
  std::string data = "bplist00";
  // Where each object starts, in order of object number: 0 is the dictionary, 1 its key, 2 the
  // array and 3 to 18 the blocks. An offset must be pushed just before its object is appended, or
  // the references point at the wrong bytes.
  std::vector<std::uint64_t> offsets;
  offsets.push_back(data.size());
  data += "\xD1\x01\x02";  // the dictionary: key object 1, value object 2
  offsets.push_back(data.size());
  // The high half of 0x56 marks an ASCII string, the low half its length of 6.
  data += '\x56' + std::string("Blocks");
  offsets.push_back(data.size());
  data += "\xAF\x11";  // the array, its count in two bytes
  put(data, references, 2);
  // References take one byte each and go round the blocks: reference 0 is object 3, reference 15
  // is object 18 and reference 16 is object 3 again. With 256 references each block is named 16
  // times.
  for (int reference = 0; reference < references; ++reference) data += static_cast<char>(3 + reference % kBlocks);
  for (int block = 0; block < kBlocks; ++block) {
    offsets.push_back(data.size());
    // A data object with its length in two bytes, 0x1000 or 4096. The explicit 4 keeps the zero
    // byte, at which a plain C string would end.
    data += std::string("\x4F\x11\x10\x00", 4) + std::string(4096, static_cast<char>('a' + block));
  }
  const std::uint64_t table = data.size();
  // The offset table: 19 entries of four bytes, one for each object.
  for (const auto offset : offsets) put(data, offset, 4);
  // The 32-byte trailer starts with six zero bytes, then the width of a table entry (4) and of a
  // reference (1). The number of objects, the top object (0, the dictionary) and the table's own
  // offset follow in eight bytes each.
  data += std::string(6, '\0') + "\x04\x01";
  put(data, offsets.size(), 8);
  put(data, 0, 8);
  put(data, table, 8);
  return data;
}

// Bundles whose Info.plists hold many bytes are let go before there are as many as the count
// allows: the cache is bounded by the bytes it holds as well.
TEST(Bundle, TheCacheKeepsNoMoreBytesThanItsBound) {
  ScratchDirectory scratch;
  const std::string info = sharedBlocksInfoPlist(256);
  scratch.write("Kept.bundle/Info.plist", infoPlist("com.example.kept.bytes"));
  auto kept = Bundle::bundleWithPath(scratch / "Kept.bundle");
  // Holds each large bundle to the end, so that Large0, if read again, cannot land at its old
  // address.
  std::vector<std::shared_ptr<Bundle>> large;
  // Each large bundle holds 256 * 4096 bytes, one mebibyte, once read. The quotient is how many
  // fit whole, and two more pass the bound by over a mebibyte: a bound of 8 MiB would give 10
  // bundles.
  const std::size_t count = Bundle::cacheByteLimit / (256 * 4096) + 2;
  for (std::size_t index = 0; index < count; ++index) {
    const std::string name = "Large" + std::to_string(index) + ".bundle";
    scratch.write(name + "/Info.plist", info);
    large.push_back(Bundle::bundleWithPath(scratch / name));
    ASSERT_TRUE(large.back());
    // Reading the array shows that the hand-made file parses, since a list that failed to parse
    // would hold few bytes and the bound would go untested.
    ASSERT_EQ(large.back()->infoDictionary().at("Blocks").get<vnp::cf::Array>()->size(), 256u);
    // Asking again in each round keeps this small bundle among the recently used, so the large
    // ones asked for earlier go first.
    EXPECT_EQ(Bundle::bundleWithPath(scratch / "Kept.bundle"), kept);
  }
  EXPECT_NE(Bundle::bundleWithPath(scratch / "Large0.bundle"), large.front());
  EXPECT_EQ(Bundle::bundleWithPath(scratch / ("Large" + std::to_string(count - 1) + ".bundle")), large.back());
  EXPECT_EQ(Bundle::bundleWithPath(scratch / "Kept.bundle"), kept);
}

// An Info.plist is read with no process-wide lock held: while one caller's read of a large one is
// under way (it has opened the file), another caller finds the bundles kept before.
TEST(Bundle, AnInfoPlistBeingReadKeepsNoOtherCallerWaiting) {
  ScratchDirectory scratch;
  scratch.write("Kept.bundle/Info.plist", infoPlist("com.example.kept.waiting"));
  auto kept = Bundle::bundleWithPath(scratch / "Kept.bundle");
  vnp::cf::Array filler;
  // Many distinct strings make the read last long enough for the checks below to run while it is
  // under way.
  for (int index = 0; index < 200'000; ++index) filler.emplace_back("filler-" + std::to_string(index));
  const auto large = vnp::fnd::PropertyListSerialization::dataWithPropertyList(
      vnp::cf::Dict{{"CFBundleIdentifier", "com.example.large"}, {"Filler", filler}},
      vnp::fnd::PropertyListFormat::binary);
  scratch.write("Large.bundle/Info.plist", std::string(large->begin(), large->end()));

  // The watch has to be in place before the thread starts: an open that came earlier would raise
  // no event, and the read below would wait for good.
  const vnp::posix::Descriptor watch(::inotify_init1(IN_CLOEXEC));
  ASSERT_TRUE(watch);
  ASSERT_GE(::inotify_add_watch(watch.get(), (scratch / "Large.bundle/Info.plist").c_str(), IN_OPEN), 0);
  std::thread reader(
      [&] { EXPECT_EQ(Bundle::bundleWithPath(scratch / "Large.bundle")->bundleIdentifier(), "com.example.large"); });
  // Room for one event with the longest file name and its terminator, aligned because the kernel
  // writes an inotify_event at its start.
  alignas(inotify_event) char event[sizeof(inotify_event) + NAME_MAX + 1];
  // Blocks until the reader thread has opened the large Info.plist, which marks the start of its
  // read.
  EXPECT_GT(::read(watch.get(), event, sizeof event), 0);
  // Under a lock held across the read, these would wait for it, and then find the large bundle kept.
  EXPECT_FALSE(Bundle::bundleWithIdentifier("com.example.large"));
  // Both ways of finding a kept bundle, by identifier and by path, must answer while the other
  // read goes on.
  EXPECT_EQ(Bundle::bundleWithIdentifier("com.example.kept.waiting"), kept);
  EXPECT_EQ(Bundle::bundleWithPath(scratch / "Kept.bundle"), kept);
  // The checks since the thread started are EXPECTs, not ASSERTs: an early return would destroy a
  // thread not yet joined, which ends the program.
  reader.join();
}

// Two ways to fail: Empty has an Info.plist but no file to load, while Broken has a file of the
// right name whose text the loader cannot take. Each gives its own code.
TEST(Bundle, LoadFailuresAreReportedAsErrors) {
  ScratchDirectory scratch;
  scratch.write("Empty.framework/Resources/Info.plist", infoPlist("com.example.empty"));
  scratch.write("Broken.framework/Broken", "not an executable");

  vnp::fnd::ErrorRef error;
  auto empty = Bundle::bundleWithPath(scratch / "Empty.framework");
  EXPECT_FALSE(empty->load(&error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), "NSCocoaErrorDomain");
  EXPECT_EQ(error->code(), 4);
  EXPECT_EQ(error->localizedDescription(),
            "The bundle \u201c"
            "Empty\u201d couldn\u2019t be loaded because its executable couldn\u2019t be located.");

  // Cleared so that the checks below see the second failure's error and not the first one's.
  error.reset();
  auto broken = Bundle::bundleWithPath(scratch / "Broken.framework");
  EXPECT_FALSE(broken->load(&error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), 3587);
  EXPECT_TRUE(error->userInfo().contains("NSDebugDescription"));
  // A failed load leaves the bundle as it was, neither loaded nor with a path it was loaded from.
  EXPECT_FALSE(broken->isLoaded());
  EXPECT_FALSE(broken->dlopenExecutablePath());
}

// The files lie beneath the scratch directory, which the variable names as the platform root. The
// bundle is asked for by its path without that root, and the paths it reports must leave the root
// out too.
TEST(Bundle, PlatformBundlesKeepTheirPlatformPath) {
  ScratchDirectory scratch;
  scratch.write("Library/Developer/PrivateFrameworks/Sim.framework/Resources/Info.plist",
                infoPlist("com.example.sim", "<key>CFBundleVersion</key><string>1160.2</string>"));
  scratch.write("Library/Developer/PrivateFrameworks/Sim.framework/Sim", "");
  ScopedEnvironment root("VNSIM_PLATFORM_ROOT", scratch.path().c_str());

  auto bundle = Bundle::bundleWithPath("/Library/Developer/PrivateFrameworks/Sim.framework");
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->bundlePath(), "/Library/Developer/PrivateFrameworks/Sim.framework");
  EXPECT_EQ(bundle->executablePath(), "/Library/Developer/PrivateFrameworks/Sim.framework/Sim");
  // The version stays a string, as the list has it, and is not turned into a number.
  EXPECT_EQ(bundle->infoDictionary().at("CFBundleVersion"), vnp::cf::Value("1160.2"));
}

TEST(Bundle, ResourcesLieWhereTheLayoutKeepsThem) {
  ScratchDirectory scratch;
  scratch.write("App.app/Contents/Info.plist", infoPlist("com.example.resources.app"));
  scratch.write("Kit.framework/Resources/Info.plist", infoPlist("com.example.resources.kit"));
  scratch.write("Flat.bundle/Info.plist", infoPlist("com.example.resources.flat"));
  EXPECT_EQ(Bundle::bundleWithPath(scratch / "App.app")->resourcePath(), scratch / "App.app/Contents/Resources");
  EXPECT_EQ(Bundle::bundleWithPath(scratch / "Kit.framework")->resourcePath(), scratch / "Kit.framework/Resources");
  EXPECT_EQ(Bundle::bundleWithPath(scratch / "Flat.bundle")->resourcePath(), scratch / "Flat.bundle");
  // Nothing is loaded in this program but itself.
  EXPECT_EQ(Bundle::loadedBundles(), std::vector<std::shared_ptr<Bundle>>{Bundle::mainBundle()});
}

// What a bundle is read and run by is found beneath its folder, and the bundle says how: an
// install takes it only when both its Info.plist and its executable were found (or are absent).
TEST(Bundle, ABundleSaysHowItsFilesWereFoundBeneathIt) {
  using Status = Bundle::File::Status;
  ScratchDirectory scratch;
  const std::string runner = "<key>CFBundleExecutable</key><string>Runner</string>";
  scratch.write("outside/Info.plist", infoPlist("com.example.outside", runner));
  scratch.write("outside/Runner", "");
  scratch.write("Found.app/Info.plist", infoPlist("com.example.found", runner));
  scratch.write("Found.app/Runner", "");
  // Two lists in one bundle: the one in Contents is taken, and the status tells that there was
  // another.
  scratch.write("Both.app/Info.plist", infoPlist("com.example.flat"));
  scratch.write("Both.app/Contents/Info.plist", infoPlist("com.example.contents"));
  scratch.write("Linked.app/Runner", "");
  // A relative target is resolved from the folder the link lies in, so this one climbs out of
  // Linked.app into `outside`.
  std::filesystem::create_symlink("../outside/Info.plist", scratch / "Linked.app/Info.plist");
  // The named file does exist at sub/x, so the status comes from the slash in the name and not
  // from a missing file.
  scratch.write("Path.app/Info.plist",
                infoPlist("com.example.path", "<key>CFBundleExecutable</key><string>sub/x</string>"));
  scratch.write("Path.app/sub/x", "");
  scratch.write("Fifo.app/Info.plist", infoPlist("com.example.fifo", runner));
  // A FIFO has the right name but is no regular file, and a plain open for reading would wait for
  // a writer.
  ASSERT_EQ(::mkfifo((scratch / "Fifo.app/Runner").c_str(), 0700), 0);
  scratch.write("Away.app/Info.plist", infoPlist("com.example.away", runner));
  std::filesystem::create_symlink("../Away.app/../outside/Runner", scratch / "Away.app/Runner");

  const struct {
    const char* bundle;
    Status infoPlist;
    const char* place;
    Status executable;
    // Whether a path is given at all. An executable whose link leads out still has one, so the
    // path alone does not tell that the file lies within the bundle; the status does. An unfit
    // name or a FIFO gives none.
    bool executablePath;
  } cases[] = {
      {"Found.app", Status::found, "Info.plist", Status::found, true},
      {"Both.app", Status::ambiguous, "Contents/Info.plist", Status::absent, false},
      {"Linked.app", Status::leadsOut, "Info.plist", Status::found, true},
      {"Path.app", Status::found, "Info.plist", Status::unfitName, false},
      {"Fifo.app", Status::found, "Info.plist", Status::notRegular, false},
      // A link that leaves the folder and comes back in leaves it all the same.
      {"Away.app", Status::found, "Info.plist", Status::leadsOut, true},
  };
  // Linked.app has no file called Linked, so its executable can be found only by the name in the
  // linked list: an Info.plist that leads out is still read, and its status is what warns the
  // caller.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bundle);
    const auto bundle = Bundle::bundleWithPath(scratch / c.bundle);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->infoPlistFile().status, c.infoPlist);
    EXPECT_EQ(bundle->infoPlistFile().place, c.place);
    EXPECT_EQ(bundle->executableFile().status, c.executable);
    EXPECT_EQ(bundle->executablePath().has_value(), c.executablePath);
    EXPECT_FALSE(bundle->infoPlistFile().file) << "a bundle keeps no descriptor";
  }
  // `place` names the list that was taken and `otherPlace` the one passed over.
  EXPECT_EQ(Bundle::bundleWithPath(scratch / "Both.app")->infoPlistFile().otherPlace, "Info.plist");
}

// A bundle handed out again says how its files are found now, not when it was first read: an
// install's check of a bundle seen before sees the link, the FIFO or the second list put there
// since, though its Info.plist is the file it was.
TEST(Bundle, ABundleAskedForAgainSaysHowItsFilesAreFoundNow) {
  using Status = Bundle::File::Status;
  ScratchDirectory scratch;
  const std::string runner = "<key>CFBundleExecutable</key><string>Runner</string>";
  scratch.write("outside/Runner", "");
  // Only removes Runner. The caller then puts its own file there, as neither a link nor a FIFO can
  // be made under a name already taken.
  const auto replaceRunner = [&](const std::string& bundle) {
    std::filesystem::remove(scratch / (bundle + "/Runner"));
  };
  const struct {
    const char* bundle;
    // Takes the bundle's folder name and alters its files between the two requests.
    std::function<void(const std::string&)> change;
    Status infoPlist;
    Status executable;
  } cases[] = {
      {"Linked.app",
       [&](const std::string& bundle) {
         replaceRunner(bundle);
         std::filesystem::create_symlink("../outside/Runner", scratch / (bundle + "/Runner"));
       },
       Status::found, Status::leadsOut},
      {"Fifo.app",
       [&](const std::string& bundle) {
         replaceRunner(bundle);
         // ASSERT returns from this lambda alone, so the loop's checks still run after a failure
         // here.
         ASSERT_EQ(::mkfifo((scratch / (bundle + "/Runner")).c_str(), 0700), 0);
       },
       Status::found, Status::notRegular},
      {"Both.app",
       [&](const std::string& bundle) {
         // The list in Resources stays, so there are now two. Both name Runner, so the executable
         // is found whichever is taken.
         scratch.write(bundle + "/Info.plist", infoPlist("com.example.other", runner));
       },
       Status::ambiguous, Status::found},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bundle);
    // Resources is used in each case so that the top of the folder is free for the second list of
    // Both.app.
    scratch.write(std::string(c.bundle) + "/Resources/Info.plist", infoPlist("com.example.seen", runner));
    scratch.write(std::string(c.bundle) + "/Runner", "");
    const auto seen = Bundle::bundleWithPath(scratch / c.bundle);
    ASSERT_TRUE(seen);
    // Shows that the bundle started out in order, so that a different status later can come only
    // from the change.
    ASSERT_EQ(seen->executableFile().status, Status::found);
    c.change(c.bundle);
    const auto now = Bundle::bundleWithPath(scratch / c.bundle);
    EXPECT_EQ(now->infoPlistFile().status, c.infoPlist);
    EXPECT_EQ(now->executableFile().status, c.executable);
  }
}

}  // namespace
