/*
 * Checks the four-byte size prefix of a frame in both directions, the limit on socket path length
 * and the texts of the IPC errors. Each refused input is caught as an IPCError through thrown and
 * compared with the expected alternative, including the size or path it carries. No test here
 * needs a server or a peer.
 */
#include <gtest/gtest.h>

#include "SimulatorIPC/IPCError.h"
#include "SimulatorIPC/IPCFrame.h"
#include "SimulatorIPC/IPCSocket.h"
#include "tests/support/Thrown.h"

namespace {

using namespace vn;

using vn::testing::thrown;

TEST(IPCFrameTests, HeaderIsBigEndianAndBounded) {
  EXPECT_EQ(IPCFrame::header(1), (std::array<std::uint8_t, 4>{0, 0, 0, 1}));
  EXPECT_EQ(IPCFrame::header(16777216), (std::array<std::uint8_t, 4>{1, 0, 0, 0}));
  EXPECT_EQ(IPCFrame::header(0x0A0B0C), (std::array<std::uint8_t, 4>{0, 0x0A, 0x0B, 0x0C}));
  // Sizes from 1 to 16777216 pass, so these are the nearest misses and a negative. The error keeps
  // the signed 64-bit value: -1 is reported as -1, not as a large unsigned number.
  for (std::int64_t size : {0LL, -1LL, 16777217LL}) {
    IPCError error = thrown<IPCError>([&] { IPCFrame::header(size); });
    EXPECT_EQ(error, IPCError(IPCError::InvalidFrameSize{size}));
    EXPECT_EQ(error.description(), "invalid frame size " + std::to_string(size));
  }
}

TEST(IPCFrameTests, SizeFromHeader) {
  const std::uint8_t ok[] = {0, 0, 1, 0};
  EXPECT_EQ(IPCFrame::size(ByteView(ok, 4)), 256);
  struct Row {
    Bytes header;
    std::int64_t carried;
  };
  // Four bytes report the decoded size: {1, 0, 0, 1} is 16777216 + 1. A header of another length
  // reports that length instead, 3 or 5 here. The last row must not turn into -1.
  const std::vector<Row> rows = {{{0, 0, 0, 0}, 0},
                                 {{1, 0, 0, 1}, 16777217},
                                 {{0, 0, 1}, 3},
                                 {{0, 0, 0, 1, 0}, 5},
                                 {{0xff, 0xff, 0xff, 0xff}, 4294967295}};
  for (const Row& row : rows) {
    EXPECT_EQ(thrown<IPCError>([&] { IPCFrame::size(row.header); }), IPCError(IPCError::InvalidFrameSize{row.carried}));
  }
}

TEST(IPCSocketTests, AddressFitsPathsOfAtMost103Bytes) {
  const std::string fits(103, 'a');
  const sockaddr_un address = IPCSocket::address(fits);
  EXPECT_EQ(address.sun_family, AF_UNIX);
  EXPECT_EQ(std::string(address.sun_path), fits);

  const std::string tooLong(104, 'a');
  IPCError error = thrown<IPCError>([&] { IPCSocket::address(tooLong); });
  EXPECT_EQ(error, IPCError(IPCError::PathTooLong{tooLong, 104}));
  EXPECT_EQ(error.description(), "socket path is 104 bytes, over the 104-byte sockaddr_un limit: " + tooLong);

  // The limit counts bytes, not characters: 60 two-byte characters make 120 bytes, over 103.
  std::string wide;
  for (int i = 0; i < 60; ++i) wide += "\xc3\xa9";
  EXPECT_TRUE(
      std::holds_alternative<IPCError::PathTooLong>(thrown<IPCError>([&] { IPCSocket::address(wide); }).value()));
  EXPECT_TRUE(
      std::holds_alternative<IPCError::PathTooLong>(thrown<IPCError>([&] { IPCSocket::connect(wide, 1); }).value()));
}

TEST(IPCErrorTests, Texts) {
  EXPECT_EQ(IPCError(IPCError::Closed{}).description(), "socket closed by peer");
  EXPECT_EQ(IPCError(IPCError::TimedOut{}).description(), "socket timed out");
  EXPECT_EQ(IPCError(IPCError::SharedDirectory{"/d"}).description(), "/d is not private to this user");
  EXPECT_EQ(IPCError(IPCError::Failed{"bind", EADDRINUSE}).description(),
            std::string("bind failed: ") + std::strerror(EADDRINUSE));
}

}  // namespace
