#include <gtest/gtest.h>

#include "frontend/Reply.h"

namespace {

using namespace vn::frontend;

TEST(ReplyTests, RepliesAreOneLineWhateverTheyEcho) {
  EXPECT_EQ(ackReply(7), "ack 7");
  EXPECT_EQ(ackReply(-3), "ack -3");
  EXPECT_EQ(unknownReply(6, "zoom"), "error 6 unknown zoom");
  EXPECT_EQ(errorReply(1, "touch", "Timed out"), "error 1 touch: Timed out");
  // An echoed command word cannot forge a reply to another command.
  EXPECT_EQ(unknownReply(0, "x\nack 99"), "error 0 unknown x\\nack 99");
  EXPECT_EQ(errorReply(2, "reduceMotion", "guest said:\r\nno\x1B[31m\x7F"),
            "error 2 reduceMotion: guest said:\\r\\nno\\u001B[31m\\u007F");
  // Next line, line separator, paragraph separator; other non-ASCII text stays.
  EXPECT_EQ(escapedForReply("a\xC2\x85"
                            "b\xE2\x80\xA8"
                            "c\xE2\x80\xA9"
                            "d\xC3\xA9\xE2\x80\x94"),
            "a\\u0085b\\u2028c\\u2029d\xC3\xA9\xE2\x80\x94");
  EXPECT_EQ(escapedForReply(std::string("a\0b", 3)), "a\\u0000b");
}

}  // namespace
