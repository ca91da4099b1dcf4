#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScratchDirectory.h"
#include "vnp/fnd/Bundle.h"

namespace {

using vn::testing::ScopedEnvironment;
using vn::testing::ScratchDirectory;
using vnp::fnd::Bundle;

std::string infoPlist(const std::string& identifier, const std::string& extra = "") {
  return "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>" + identifier + "</string>" + extra +
         "</dict></plist>";
}

TEST(Bundle, FindsTheInfoPlistInItsThreePlaces) {
  ScratchDirectory scratch;
  scratch.write("App.app/Contents/Info.plist",
                infoPlist("com.example.app", "<key>CFBundleExecutable</key><string>Runner</string>"));
  scratch.write("App.app/Contents/MacOS/Runner", "");
  scratch.write("App.app/Resources/Info.plist", infoPlist("com.example.wrong"));
  scratch.write("Kit.framework/Resources/Info.plist", infoPlist("com.example.kit"));
  scratch.write("Kit.framework/Kit", "");
  scratch.write("Plain.bundle/Info.plist", infoPlist("com.example.plain"));
  scratch.write("Bare.bundle/Bare", "");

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
  EXPECT_EQ(Bundle::bundleWithIdentifier("com.example.kit"), Bundle::bundleWithPath(scratch / "Kit.framework"));
  EXPECT_FALSE(Bundle::bundleWithIdentifier("com.example.none"));
}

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
  EXPECT_FALSE(Bundle::bundleWithIdentifier("com.example.first"));
  // An Info.plist that moves to another of its places counts as a change too.
  scratch.write("App.app/Contents/Info.plist", infoPlist("com.example.moved"));
  EXPECT_EQ(Bundle::bundleWithPath(scratch / "App.app")->bundleIdentifier(), "com.example.moved");
}

TEST(Bundle, TheCacheKeepsTheMostRecentlyAskedFor) {
  ScratchDirectory scratch;
  scratch.write("Old.bundle/Info.plist", infoPlist("com.example.old"));
  scratch.write("Kept.bundle/Info.plist", infoPlist("com.example.kept"));
  auto old = Bundle::bundleWithPath(scratch / "Old.bundle");
  auto kept = Bundle::bundleWithPath(scratch / "Kept.bundle");
  for (std::size_t index = 0; index < Bundle::cacheLimit; ++index) {
    const std::string name = "B" + std::to_string(index) + ".bundle";
    std::filesystem::create_directories(scratch / name);
    ASSERT_TRUE(Bundle::bundleWithPath(scratch / name));
    EXPECT_EQ(Bundle::bundleWithPath(scratch / "Kept.bundle"), kept);
  }
  EXPECT_NE(Bundle::bundleWithPath(scratch / "Old.bundle"), old);
  EXPECT_EQ(Bundle::bundleWithPath(scratch / "Kept.bundle"), kept);
}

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

  error.reset();
  auto broken = Bundle::bundleWithPath(scratch / "Broken.framework");
  EXPECT_FALSE(broken->load(&error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), 3587);
  EXPECT_TRUE(error->userInfo().contains("NSDebugDescription"));
  EXPECT_FALSE(broken->isLoaded());
  EXPECT_FALSE(broken->dlopenExecutablePath());
}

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

}  // namespace
