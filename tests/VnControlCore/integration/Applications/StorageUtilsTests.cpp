/*
 * Checks how a directory is searched by extension, how its single entry is found, and how that
 * entry becomes a bundle description. Each test lays out its own scratch directory, so the
 * expected names and counts follow from the files written just before. The searches look at the
 * directory's direct entries, hidden ones included, and a count other than one is an error where
 * one entry is asked for. The bundle lookup builds on the single-entry search and passes on the
 * errors of both steps.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "VnControlCore/Applications/BundleDescriptor.h"
#include "VnControlCore/Applications/BundleDescriptorError.h"
#include "VnControlCore/Applications/StorageUtils.h"
#include "VnControlCore/Files/StorageUtilsError.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/Thrown.h"

namespace {

using namespace vn;
using vn::testing::ScratchDirectory;
using vn::testing::thrown;
namespace fs = std::filesystem;

// The capital letters of c.IPS and the deeper place of sub/d.ips keep both out of the buckets,
// while Demo.app counts although it is a directory.
TEST(StorageUtilsTests, SearchesOneLevelByExactExtension) {
  ScratchDirectory scratch;
  const fs::path directory = scratch.path();
  scratch.write("Demo.app/Info.plist", "");
  scratch.write("a.ips", "");
  scratch.write("b.ips", "");
  scratch.write("c.IPS", "");
  scratch.write("sub/d.ips", "");
  scratch.write(".hidden.txt", "");

  const auto buckets = StorageUtils::bucketFiles({"ips", "app", "txt", "png"}, directory);
  EXPECT_EQ(buckets.at("ips"), (std::set<fs::path>{directory / "a.ips", directory / "b.ips"}));
  EXPECT_EQ(buckets.at("app"), std::set<fs::path>{directory / "Demo.app"});
  EXPECT_EQ(buckets.at("txt"), std::set<fs::path>{directory / ".hidden.txt"});
  // An extension that matches nothing still has its key with an empty set. Were the key left out,
  // at() would throw here.
  EXPECT_TRUE(buckets.at("png").empty());
  EXPECT_EQ(StorageUtils::findFile("app", directory), directory / "Demo.app");
  // Extensions are given without their dot, so one that begins with a dot matches nothing rather
  // than failing.
  EXPECT_TRUE(StorageUtils::findFiles(".ips", directory).empty());

  // Finding a single file fails alike for too many and for none, and the message carries the
  // count.
  const auto two = thrown<StorageUtilsError>([&] { StorageUtils::findFile("ips", directory); });
  EXPECT_EQ(two.description(), "2 files with extension .ips in file://" + scratch.path());
  const auto none = thrown<StorageUtilsError>([&] { StorageUtils::findFile("png", directory); });
  EXPECT_EQ(none.description(), "0 files with extension .png in file://" + scratch.path());
}

// The same folder is searched twice: with one visible file it gives that file, and a hidden second
// one turns the answer into an error.
TEST(StorageUtilsTests, FindsTheUniqueEntryCountingHiddenOnes) {
  ScratchDirectory scratch;
  fs::create_directories(scratch / "empty");
  const auto empty = thrown<StorageUtilsError>([&] { StorageUtils::findUniqueFile(scratch / "empty"); });
  EXPECT_EQ(empty.description(), "Expected one top level file, found 0: []");
  EXPECT_TRUE(StorageUtils::bucketFiles({"a", "b"}, scratch / "empty").at("b").empty());

  scratch.write("one/visible", "");
  EXPECT_EQ(StorageUtils::findUniqueFile(scratch / "one"), fs::path(scratch / "one/visible"));
  scratch.write("one/.hidden", "");
  EXPECT_EQ(StorageUtils::files(scratch / "one").size(), 2u);
  EXPECT_TRUE(std::holds_alternative<StorageUtilsError::NotExactlyOneFile>(
      thrown<StorageUtilsError>([&] { StorageUtils::findUniqueFile(scratch / "one"); }).value()));

  // A missing directory: the host's error from the buckets, the search's own from the listings.
  EXPECT_THROW(StorageUtils::bucketFiles({"a"}, scratch / "missing"), fs::filesystem_error);
  const auto missing = thrown<StorageUtilsError>([&] { StorageUtils::files(scratch / "missing"); });
  EXPECT_EQ(missing.description(), "Failed to list files in directory file://" + scratch.path() + "/missing");
  EXPECT_TRUE(std::holds_alternative<StorageUtilsError::DirectoryListFailed>(
      thrown<StorageUtilsError>([&] { StorageUtils::findUniqueFile(scratch / "missing"); }).value()));
}

// The fixtures are copied first because the test adds a file beside the bundle, which must not end
// up in the shared build directory.
TEST(StorageUtilsTests, DescribesTheBundleThatIsTheDirectorysOnlyEntry) {
  ScratchDirectory scratch;
  const fs::path fixtures = VN_BUILD_DIR "/fixtures/apps";
  fs::create_directories(scratch / "unpacked");
  fs::copy(fixtures / "Demo.app", scratch / "unpacked/Demo.app", fs::copy_options::recursive);
  const auto bundle = StorageUtils::bundle(scratch / "unpacked");
  EXPECT_EQ(bundle.identifier(), "com.quorvel.vnsim.Demo");
  EXPECT_EQ(bundle.path(), scratch.path() + "/unpacked/Demo.app");

  // The search's errors first, then the description's, each unchanged.
  scratch.write("unpacked/.DS_Store", "");
  // The .DS_Store makes two entries, so the search fails before the bundle is described, though
  // Demo.app itself is still readable.
  EXPECT_TRUE(std::holds_alternative<StorageUtilsError::NotExactlyOneFile>(
      thrown<StorageUtilsError>([&] { StorageUtils::bundle(scratch / "unpacked"); }).value()));
  fs::create_directories(scratch / "anonymous");
  fs::copy(fixtures / "NoIdentifier.app", scratch / "anonymous/NoIdentifier.app", fs::copy_options::recursive);
  // Here the search succeeds with one entry, and the error comes from describing a bundle that has
  // no identifier.
  EXPECT_TRUE(std::holds_alternative<BundleDescriptorError::BundleIdentifierUnavailable>(
      thrown<BundleDescriptorError>([&] { StorageUtils::bundle(scratch / "anonymous"); }).value()));
}

}  // namespace
