/*
 * Checks where bundled resources are looked for: in a Resources directory beside the running
 * executable, or in a host directory that overrides it. The override is static state shared by the
 * whole process, so tests set it through ResourcesOverride, which clears it before the next test
 * runs. The second argument of path chooses between a path built without looking at the disk and
 * nullopt for a missing item.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "VnControlCore/Files/BundledResources.h"
#include "tests/support/ScratchDirectory.h"

namespace {

namespace fs = std::filesystem;
using vn::BundledResources;
using vn::testing::ScratchDirectory;

// The destructor resets to no override, not to the earlier value, so a nested instance would also
// end the outer one.
class ResourcesOverride {
 public:
  explicit ResourcesOverride(std::optional<std::string> path) {
    BundledResources::setHostDirectoryPath(std::move(path));
  }
  ~ResourcesOverride() { BundledResources::setHostDirectoryPath(std::nullopt); }
};

TEST(BundledResources, ABareExecutableFindsResourcesBesideItsResolvedPath) {
  // /proc/self/exe is a symbolic link; without canonical the parent directory would be /proc/self.
  const std::string expected = (fs::canonical("/proc/self/exe").parent_path() / "Resources").string();
  EXPECT_FALSE(BundledResources::hostDirectoryPath());
  EXPECT_EQ(BundledResources::directoryPath(), expected);
  EXPECT_EQ(BundledResources::path("SimulatorFrameworkBridge-iOS", false), expected + "/SimulatorFrameworkBridge-iOS");
  // Nowhere else to look: only this program is loaded.
  EXPECT_EQ(BundledResources::path("SimulatorFrameworkBridge-iOS", true), std::nullopt);
}

TEST(BundledResources, TheOverrideWinsAsGivenWhetherOrNotItExists) {
  ResourcesOverride override("/nowhere/at/all/");
  EXPECT_EQ(BundledResources::hostDirectoryPath(), "/nowhere/at/all/");
  EXPECT_EQ(BundledResources::directoryPath(), "/nowhere/at/all/");
  // The override's trailing slash is kept as given, but joining does not double it.
  EXPECT_EQ(BundledResources::path("libPellucid-iOS.dylib", false), "/nowhere/at/all/libPellucid-iOS.dylib");
  EXPECT_EQ(BundledResources::path("sub/item", false), "/nowhere/at/all/sub/item");
  EXPECT_EQ(BundledResources::path("libPellucid-iOS.dylib", true), std::nullopt);
}

TEST(BundledResources, AnItemThatMustExistIsLookedUpOnDisk) {
  ScratchDirectory scratch;
  scratch.write("Resources/SimulatorFrameworkBridge-tvOS", "guest");
  fs::create_directory(scratch / "Resources/Shims");
  ResourcesOverride override(scratch / "Resources");
  EXPECT_EQ(BundledResources::path("SimulatorFrameworkBridge-tvOS", true),
            scratch / "Resources/SimulatorFrameworkBridge-tvOS");
  // A directory meets the existence check just as a regular file does.
  EXPECT_EQ(BundledResources::path("Shims", true), scratch / "Resources/Shims");
  EXPECT_EQ(BundledResources::path("SimulatorFrameworkBridge-watchOS", true), std::nullopt);
}

}  // namespace
