/*
 * Checks that a program not linked with the library finds none of its entry points by name.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "vnp/xpc/Sim2Host.h"

namespace {

TEST(Sim2HostMissingTests, AProgramWithoutTheLibrarySeesNoEntryPoints) {
  // A null path opens the program itself, together with the libraries loaded at its start.
  void* self = ::dlopen(nullptr, RTLD_NOW);
  ASSERT_NE(self, nullptr);
  using namespace vnp::xpc::sim2host;
  for (const char* name : {kCreateEndpointSymbol, kCreateConnectionSymbol, kEnableSim2HostSymbol}) {
    EXPECT_EQ(::dlsym(self, name), nullptr) << name;
  }
  ::dlclose(self);
}

}  // namespace
