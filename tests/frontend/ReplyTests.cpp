#include <gtest/gtest.h>

#include "frontend/Reply.h"

namespace {

using namespace vn::frontend;

// Replies are texts for the tool's line writer, which escapes what they echo.
TEST(ReplyTests, RepliesNameTheIdAndEchoTheWordAndTheError) {
  EXPECT_EQ(ackReply(7), "ack 7");
  EXPECT_EQ(ackReply(-3), "ack -3");
  EXPECT_EQ(unknownReply(6, "zoom"), "error 6 unknown zoom");
  EXPECT_EQ(errorReply(1, "touch", "Timed out"), "error 1 touch: Timed out");
}

}  // namespace
