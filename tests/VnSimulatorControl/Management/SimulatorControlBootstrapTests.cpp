/*
 * Builds two bootstraps from one configuration on a fake CoreSimulator and checks that they share
 * one service context while each has a simulator set of its own.
 */
#include <gtest/gtest.h>

#include "VnSimulatorControl/Management/SimulatorControlBootstrap.h"
#include "tests/VnSimulatorControl/Fakes/FakeCoreSimulator.h"

namespace {

using namespace vn;

TEST(SimulatorControlBootstrapTests, BootstrapsShareTheContextAndOwnTheirSets) {
  vn::testing::FakeCoreSimulator& fake = vn::testing::FakeCoreSimulator::install();
  // The configuration names no set path, so the bootstraps fall back on this default set, which
  // has to be in place before they are built.
  fake.context->defaultSet = std::make_shared<vn::testing::FakeDeviceSet>("/home/u/Devices");
  SimulatorControlConfiguration configuration(std::nullopt, nullptr, SimulatorHIDEventLogging::redacted, {},
                                              fake.frameworks);
  SimulatorControlBootstrap first(configuration);
  SimulatorControlBootstrap second(configuration);
  EXPECT_EQ(first.serviceContext(), second.serviceContext());
  EXPECT_NE(first.set(), second.set());
  EXPECT_EQ(first.set()->deviceSet(), fake.context->defaultSet);
  EXPECT_EQ(first.set()->logger()->name(), "simulator_set");
  EXPECT_EQ(fake.contextCreations, 1);
}

}  // namespace
