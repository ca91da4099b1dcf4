/*
 * Loads framework bundles from their platform paths and checks that their classes become visible
 * to the runtime, belong to the right bundle and can raise exceptions into the caller. Loading is
 * state of the whole process: classes are looked up by name after a bundle has loaded, and the
 * first test also needs its class to be absent before. The last test compares the reported user
 * and temporary directory with the system's own answers.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "tests/support/Thrown.h"
#include "vnp/fnd/Bundle.h"
#include "vnp/fnd/System.h"
#include "vnp/objc/Exception.h"
#include "vnp/objc/Runtime.h"

namespace {

using vn::testing::thrown;
using vnp::fnd::Bundle;

const char* kCoreSimulator = "/Library/Developer/PrivateFrameworks/CoreSimulator.framework";

TEST(FrameworkLoading, LoadsTheSimulatorFrameworkFromThePlatformRoot) {
  // Fails if something earlier in the same process has already loaded this framework.
  EXPECT_FALSE(vnp::objc::lookUpClass("SimDevice"));
  auto bundle = Bundle::bundleWithPath(kCoreSimulator);
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->bundlePath(), kCoreSimulator);
  EXPECT_EQ(bundle->bundleIdentifier(), "com.apple.CoreSimulator");
  EXPECT_EQ(bundle->infoDictionary().at("CFBundleVersion"), vnp::cf::Value("1160.2"));

  vnp::fnd::ErrorRef error;
  ASSERT_TRUE(bundle->load(&error)) << (error ? error->description() : "");
  EXPECT_TRUE(bundle->isLoaded());
  // Loading a bundle that is already loaded succeeds again.
  EXPECT_TRUE(bundle->load());

  for (const char* name : {"SimDevice", "SimDeviceSet", "SimServiceContext"}) {
    auto cls = vnp::objc::lookUpClass(name);
    ASSERT_TRUE(cls) << name;
    EXPECT_EQ(cls->name(), name);
    EXPECT_EQ(Bundle::bundleForClass(*cls), bundle) << name;
    EXPECT_TRUE(Bundle::bundleForClass(*cls)->bundlePath().starts_with("/Library/Developer")) << name;
  }
  EXPECT_EQ(Bundle::bundleWithIdentifier("com.apple.CoreSimulator"), bundle);

  void* handle = bundle->dlopenExecutablePath();
  ASSERT_TRUE(handle) << dlerror();
  EXPECT_FALSE(dlsym(handle, "no_such_symbol_here"));
  dlclose(handle);
}

TEST(FrameworkLoading, ExceptionsRaisedInsideAFrameworkReachTheCaller) {
  ASSERT_TRUE(Bundle::bundleWithPath(kCoreSimulator)->load());
  auto device = vnp::objc::lookUpClass("SimDevice");
  ASSERT_TRUE(device);
  {
    // Creating an instance runs the class's plain init, which raises here; the reason must name
    // that method.
    auto exception = thrown<vnp::objc::Exception>([&] { device->newInstance(); });
    EXPECT_EQ(exception.name(), "NSInvalidArgumentException");
    EXPECT_TRUE(exception.reason().value_or("").starts_with("-[SimDevice init]")) << exception.what();
  }
}

TEST(FrameworkLoading, LoadsTheAccessibilityFramework) {
  auto bundle = Bundle::bundleWithPath("/System/Library/PrivateFrameworks/AccessibilityPlatformTranslation.framework");
  ASSERT_TRUE(bundle);
  ASSERT_TRUE(bundle->load());
  auto cls = vnp::objc::lookUpClass("AXPTranslationObject");
  ASSERT_TRUE(cls);
  EXPECT_EQ(Bundle::bundleForClass(*cls), bundle);
  auto object = cls->newInstance();
  ASSERT_TRUE(object);
  EXPECT_EQ(object->className(), "AXPTranslationObject");
}

TEST(UnprivilegedUser, IsWhoTheFoundationReports) {
  // Fails when the tests run as root, so they need an ordinary account.
  EXPECT_NE(vnp::fnd::userName(), "root");
  EXPECT_EQ(vnp::fnd::userName(), getpwuid(geteuid())->pw_name);
  const std::string expected = "/tmp/vnsim-" + std::to_string(geteuid()) + "/";
  // The first call, without a buffer, only asks for the size; the second fills the text in.
  std::string buffer(vnp::fnd::confstr(vnp::fnd::kCSDarwinUserTempDir, nullptr, 0), '\0');
  ASSERT_FALSE(buffer.empty());
  vnp::fnd::confstr(vnp::fnd::kCSDarwinUserTempDir, buffer.data(), buffer.size());
  // Reading through c_str stops at the first zero byte, so a terminator counted in the size does
  // not spoil the match. User 1000 gives "/tmp/vnsim-1000/".
  EXPECT_EQ(buffer.c_str(), expected);
}

}  // namespace
