/*
 * Checks that an address keeps one port name, that the name leads back to the address, and that
 * error codes map to fixed texts.
 */
#include <gtest/gtest.h>

#include "vnp/mach/Port.h"

namespace {

using namespace vnp::mach;

TEST(MachPortTests, NamesAreStablePerAddressAndStartAbove0x1002) {
  port_t a = nameForAddress("vnsim/00000001/A/one");
  port_t b = nameForAddress("vnsim/00000001/A/two");
  EXPECT_GE(a, 0x1003u);
  EXPECT_NE(a, b);
  EXPECT_EQ(nameForAddress("vnsim/00000001/A/one"), a);
  EXPECT_EQ(addressForName(b), "vnsim/00000001/A/two");
  EXPECT_EQ(addressForName(kPortNull), std::nullopt);
  // The null name and a name never handed out both give an empty result.
  EXPECT_EQ(addressForName(0xfffffff0u), std::nullopt);
}

TEST(MachPortTests, ErrorStrings) {
  EXPECT_STREQ(errorString(kSendTimedOut), "(ipc/send) timed out");
  EXPECT_STREQ(errorString(kSendInvalidDest), "(ipc/send) invalid destination port");
  EXPECT_STREQ(errorString(kKernSuccess), "(os/kern) successful");
  EXPECT_STREQ(errorString(12345), "unknown error code");
}

}  // namespace
