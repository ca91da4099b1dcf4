/*
 * Checks that the tests run with an effective user other than root.
 */
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

TEST(RunUnprivileged, RunsAsOrdinaryUser) { EXPECT_NE(geteuid(), 0u); }

}  // namespace
