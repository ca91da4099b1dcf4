/*
 * Checks, in a program that lacks the sim2host entry points, that they are absent and that
 * connecting then fails early with a distinct error.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "VnSimulatorControl/XPC/SimulatorXPCConnection.h"
#include "VnSimulatorControl/XPC/SimulatorXPCConnectionError.h"
#include "tests/support/Thrown.h"
#include "vnp/xpc/Sim2Host.h"

namespace {

using vn::testing::thrown;

TEST(Sim2HostMissingTests, AProgramWithoutTheLibrarySeesNoEntryPoints) {
  // A null path opens the program itself along with the libraries loaded at startup, so the symbol
  // search covers them all.
  void* self = ::dlopen(nullptr, RTLD_NOW);
  ASSERT_NE(self, nullptr);
  using namespace vnp::xpc::sim2host;
  for (const char* name : {kCreateEndpointSymbol, kCreateConnectionSymbol, kEnableSim2HostSymbol}) {
    EXPECT_EQ(::dlsym(self, name), nullptr) << name;
  }
  ::dlclose(self);
}

TEST(Sim2HostMissingTests, ConnectingFailsBeforeAnyLookup) {
  bool lookedUp = false;
  {
    auto error = thrown<vn::SimulatorXPCConnectionError>([&] {
      vn::SimulatorXPCConnection::connect("svc", [&](const std::string&) {
        // Records a call even though connect() is expected to throw before reaching it.
        lookedUp = true;
        return vn::SimulatorXPCLookupResult{0x1003, nullptr};
      });
    });
    EXPECT_EQ(error, vn::SimulatorXPCConnectionError(vn::SimulatorXPCConnectionError::SymbolsUnavailable{}));
  }
  EXPECT_FALSE(lookedUp);
}

}  // namespace
