/*
 * Checks how paths inside a file container are resolved and how refusals are worded. There are two
 * kinds of root: a HostFile stands for one host path, and a MappedHostFile maps top-level names to
 * host paths and is itself no place on the host. file(path) gives an item below the root or throws
 * a FileContainerError. Most tests compare the resulting path or sentence as text, so a change of
 * wording shows up here.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "VnControlCore/Commands/ContainedFile.h"
#include "VnControlCore/Commands/FileContainerError.h"
#include "VnControlCore/Commands/FileContainerKind.h"
#include "tests/support/Thrown.h"

namespace {

using namespace vn;
using vn::testing::thrown;

// Makes the underlying error of a case; its what() text becomes the part after the last colon of
// the sentence.
std::exception_ptr because(const char* reason) { return std::make_exception_ptr(std::runtime_error(reason)); }

TEST(FileContainerErrorTests, EachCaseRendersItsSentence) {
  using E = FileContainerError;
  // Each case is stored as the general Error, so this also checks that the sentence survives that
  // conversion.
  const std::vector<std::pair<Error, std::string>> cases = {
      {E(E::CopyIntoContainerFailed{"/h/f", "Documents", because("gone")}),
       "Could not copy from /h/f to Documents: gone"},
      {E(E::SourceDoesNotExist{"Host File /c/x"}), "Source path does not exist: Host File /c/x"},
      {E(E::TemporaryDirectoryCreationFailed{because("full")}), "Could not create temporary directory: full"},
      {E(E::RemovalBeforeOverwriteFailed{"/out/f", because("busy")}), "Could not remove /out/f: busy"},
      {E(E::CopyOutOfContainerFailed{"Host File /c/f", "/out/f", because("full")}),
       "Could not copy from Host File /c/f to /out/f: full"},
      {E(E::NotOnLocalFilesystem{"Root mapping: [A]"}),
       "Cannot tail Root mapping: [A], it is not on the local filesystem"},
      {E(E::DirectoryCreationFailed{"Host File /c/d", because("denied")}),
       "Could not create directory Host File /c/d: denied"},
      {E(E::MoveFailed{"Host File /a", "Host File /b", because("exists")}),
       "Could not move item at Host File /a to Host File /b: exists"},
      {E(E::RemovalFailed{"Host File /a", because("gone")}), "Could not remove item at path Host File /a: gone"},
      {E(E::UnsupportedForProvisioningProfiles{"tail(_:to:)"}),
       "tail(_:to:) is not implemented for provisioning profiles"},
      {E(E::DestinationNotOnHostFilesystem{"Root mapping: [A]"}),
       "Cannot move to Root mapping: [A], it is not on the host filesystem"},
      {E(E::UnsupportedOnVirtualRoot{"removeItem()"}), "removeItem() does not operate on root virtual containers"},
      {E(E::InvalidRootPath{"B", {"A", "C"}}), "'B' is not a valid root path out of [A, C]"},
      {E(E::MovingUnsupportedOnVirtualRoot{}), "Moving files does not work on root virtual containers"},
      {E(E::PathOutsideContainer{std::string("a/\0b", 4)}),
       "'a/\\0b' is not a path inside the container: \"..\" components and NUL bytes are refused"},
      {E(E::LinkOutOfContainer{"Host File /c/out"}),
       "Host File /c/out leads out of its container through a symbolic link"},
      {E(E::RootOfContainer{"removeItem()"}), "removeItem() does not operate on a container's root"},
      {E(E::HostPathNamesNoItem{"/h/dir/."}), "'/h/dir/.' names no item to copy in under its own name"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.description(), text);
}

TEST(ContainedFileTests, PathComponents) {
  // An empty path has no components. A leading slash is a component of its own, while doubled and
  // trailing slashes add none. "." and ".." are kept as they stand, not resolved.
  EXPECT_EQ(pathComponents(""), std::vector<std::string>{});
  EXPECT_EQ(pathComponents("/a//b/"), (std::vector<std::string>{"/", "a", "b"}));
  EXPECT_EQ(pathComponents("a/./.."), (std::vector<std::string>{"a", ".", ".."}));
}

// What each container path resolves to below a host root and a mapped root: a host path, the
// mapped root itself, or the error case's text.
TEST(ContainedFileTests, ResolvesContainerPathsInsideTheRootOnly) {
  const HostFile host("/x");
  // The name is upper case and its host directory lower case, so a result shows whether the map
  // was used: "A/b/c" gives /x/A/b/c from the host root but /x/a/b/c from the mapped one.
  const MappedHostFile mapped({{"A", "/x/a"}});
  struct Case {
    std::string path;
    std::string fromHost;
    std::string fromMapped;
  };
  const std::string outside = "is not a path inside the container";
  // The host root drops a leading slash and stays below /x, while the mapped root takes "/" as the
  // first name and finds no such entry. Any ".." component is refused, even in "A/..", which would
  // stay inside, but "..b" and "..." are ordinary names. The NUL case needs its explicit length of
  // 3: built from the literal alone, the string would end at the NUL and be the valid path "A/".
  const std::vector<Case> cases = {
      {"", "/x", "root"},
      {".", "/x/.", "root"},
      {"/", "/x", "root"},
      {"A", "/x/A", "/x/a"},
      {"A/b/c", "/x/A/b/c", "/x/a/b/c"},
      {"A//b/", "/x/A/b", "/x/a/b"},
      {"/etc/passwd", "/x/etc/passwd", "'/' is not a valid root path out of [A]"},
      {"B/c", "/x/B/c", "'B' is not a valid root path out of [A]"},
      {"/A/b", "/x/A/b", "'/' is not a valid root path out of [A]"},
      {"./A", "/x/./A", "'.' is not a valid root path out of [A]"},
      {"..", outside, outside},
      {"A/..", outside, outside},
      {"/..", outside, outside},
      {"A/b/../../..", outside, outside},
      {std::string("A/\0", 3), outside, outside},
      {"A/..b/...", "/x/A/..b/...", "/x/a/..b/..."},
  };
  // Brings the three outcomes to one text. The mapping is tested first because a mapped root has
  // no host path, and the optional dereferenced below it would be empty.
  auto resolve = [](const ContainedFile& root, const std::string& path) -> std::string {
    try {
      auto file = root.file(path);
      if (file->pathMapping()) return "root";
      return *file->pathOnHostFileSystem();
    } catch (const FileContainerError& error) {
      return error.description();
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // A search rather than an equality, because the error quotes the refused path before the text
    // shared by all those cases.
    EXPECT_NE(resolve(host, c.path).find(c.fromHost), std::string::npos) << resolve(host, c.path);
    EXPECT_NE(resolve(mapped, c.path).find(c.fromMapped), std::string::npos) << resolve(mapped, c.path);
  }
}

TEST(ContainedFileTests, TheMappedRootRefusesEverythingButNames) {
  // The entries are given as B, A, yet the description and the listing have them sorted by name.
  const MappedHostFile mapped({{"B", "/x/b"}, {"A", "/x/a"}});
  EXPECT_EQ(mapped.description(), "Root mapping: [A, B]");
  EXPECT_EQ(mapped.contentsOfDirectory(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(mapped.fileExists(), (FileExistence{false, false}));
  EXPECT_FALSE(mapped.pathOnHostFileSystem());
  using E = FileContainerError;
  // Gives the operation named in the error. std::get throws if the error is another case, so each
  // use below checks the case as well as the name.
  auto unsupported = [](auto call) { return std::get<E::UnsupportedOnVirtualRoot>(thrown<E>(call).value()).operation; };
  EXPECT_EQ(unsupported([&] { mapped.removeItem(); }), "removeItem()");
  EXPECT_EQ(unsupported([&] { mapped.contentsOfFile(); }), "contentsOfFile()");
  EXPECT_EQ(unsupported([&] { mapped.createDirectory(); }), "createDirectory()");
  // The reported names are fixed texts and differ from the C++ ones here, so renaming a method
  // must not change them.
  EXPECT_EQ(unsupported([&] { mapped.populate("/h"); }), "populate(withContentsOfHostPath:)");
  EXPECT_EQ(unsupported([&] { mapped.populateHostPath("/h"); }), "populateHostPath(withContents:)");
  EXPECT_TRUE(std::holds_alternative<E::MovingUnsupportedOnVirtualRoot>(
      thrown<E>([&] { mapped.move(HostFile("/y")); }).value()));
  // Moving onto the mapped root fails with another case than moving it: the destination is at
  // fault and is named by its description.
  const auto moved = thrown<E>([&] { HostFile("/y").move(mapped); });
  EXPECT_EQ(moved.description(), "Cannot move to Root mapping: [A, B], it is not on the host filesystem");
}

TEST(ContainedFileTests, KindsKeepAnyText) {
  // A kind is just its text, so one without a constant works too. The spelling "auxillary" is part
  // of the value; correcting it would make it a different kind.
  EXPECT_EQ(FileContainerKind::diskImages.rawValue, "disk_images");
  EXPECT_EQ(FileContainerKind::auxillary.rawValue, "auxillary");
  EXPECT_EQ(FileContainerKind{"anything"}.rawValue, "anything");
}

}  // namespace
