/*
 * Exercises surfaces shared between a writable creator and read-only receivers, and the checks
 * that stand between a foreign descriptor and a mapping. One helper pushes a message through a
 * real socket pair, so the receiver's surface comes from a descriptor that travelled, and the
 * creator's writes, seed and rotation must show through it. Another helper builds memory files
 * from a hand-written header, which the adoption test spoils one property at a time. The last test
 * covers objects whose stated layout disagrees with the surface behind them.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <vector>

#include "platform/linux/xpc/Socket.h"
#include "platform/linux/xpc/Wire.h"
#include "vnp/iosurface/Surface.h"
#include "vnp/posix/Descriptor.h"

namespace {

using namespace vnp::iosurface;
namespace xpc = vnp::xpc;
using vnp::posix::Descriptor;

// Sends a message over a real socket pair, descriptors in SCM_RIGHTS, and decodes what arrives.
xpc::ObjectRef acrossSocketPair(const xpc::ObjectRef& body) {
  int ends[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
  // A sequenced-packet socket keeps message boundaries, so the single receive below gets the whole
  // message or a truncated one, never a part to be continued.
  const Descriptor pair[2] = {Descriptor(ends[0]), Descriptor(ends[1])};
  auto encoded = xpc::wire::encode({}, body.get());
  EXPECT_EQ(xpc::seqpacket::sendDatagram(pair[0].get(), encoded.bytes, encoded.descriptors), 0);

  std::vector<std::uint8_t> bytes(xpc::wire::kMaxMessageSize);
  // Room for the control header and up to four descriptors, with the alignment padding that
  // CMSG_SPACE adds.
  std::array<char, CMSG_SPACE(sizeof(int) * 4)> received{};
  iovec in{bytes.data(), bytes.size()};
  msghdr receive{};
  receive.msg_iov = &in;
  receive.msg_iovlen = 1;
  receive.msg_control = received.data();
  receive.msg_controllen = received.size();
  const auto size = ::recvmsg(pair[1].get(), &receive, MSG_CMSG_CLOEXEC);
  EXPECT_GT(size, 0);
  std::vector<int> descriptors;
  std::vector<Descriptor> owned;
  for (auto* c = CMSG_FIRSTHDR(&receive); c; c = CMSG_NXTHDR(&receive, c)) {
    // The length counts the control header as well as the data, so the header is taken off first.
    // One descriptor leaves 4 bytes, which gives a count of 1.
    const auto count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    descriptors.resize(count);
    std::memcpy(descriptors.data(), CMSG_DATA(c), count * sizeof(int));
  }
  // The received numbers get owners that last until the function returns, after decoding has run.
  // The decoded body therefore has to hold descriptors of its own.
  for (int fd : descriptors) owned.emplace_back(fd);
  return xpc::wire::decode({bytes.data(), static_cast<std::size_t>(size)}, descriptors).body;
}

TEST(IOSurfaceTests, SurfaceTravelsInAMessageAndShowsTheCreatorsWrites) {
  std::string error;
  auto surface = Surface::create(0x2a0001, 3, 2, &error);
  ASSERT_NE(surface, nullptr) << error;
  // Three pixels of 4 bytes need only 12 bytes, so rows are padded to 64. Code that steps through
  // rows must use this value and not the width.
  EXPECT_EQ(surface->bytesPerRow(), 64u);
  EXPECT_EQ(surface->description(), "<IOSurface id=2752513 3x2 BGRA bytesPerRow=64>");

  auto message = xpc::Dictionary::create();
  message->set("surface", createXPCObject(*surface));
  auto arrived = xpc::as<xpc::Dictionary>(acrossSocketPair(message));
  ASSERT_NE(arrived, nullptr);
  auto received = lookupFromXPCObject(arrived->value("surface"), &error);
  ASSERT_NE(received, nullptr) << error;
  EXPECT_EQ(received->id(), 0x2a0001u);
  EXPECT_EQ(received->width(), 3u);
  EXPECT_EQ(received->height(), 2u);
  EXPECT_EQ(received->pixelFormat(), kPixelFormat32BGRA);
  EXPECT_FALSE(received->isWritable());

  // A write raises the seed on the way in and out: odd while it lasts, visible to the receiver.
  std::uint32_t seed = 0;
  ASSERT_EQ(surface->lock(0, &seed), kIOReturnSuccess);
  EXPECT_EQ(seed, 1u);
  EXPECT_EQ(received->seed(), 1u);
  // Row 1, byte 8 is offset 64 + 8 = 72, the first byte of the third pixel in the second row. A
  // receiver that ignored the row padding would miss it.
  surface->writableBaseAddress()[surface->bytesPerRow() + 8] = 0x7f;
  ASSERT_EQ(surface->unlock(0, &seed), kIOReturnSuccess);
  EXPECT_EQ(received->seed(), 2u);
  EXPECT_EQ(received->baseAddress()[received->bytesPerRow() + 8], 0x7f);

  // The receiver can read-lock, never write.
  EXPECT_EQ(received->lock(kLockReadOnly, &seed), kIOReturnSuccess);
  // A read-only lock leaves the seed at 2, where the creator's unlock put it.
  EXPECT_EQ(seed, 2u);
  EXPECT_EQ(received->lock(0, &seed), kIOReturnNotWritable);
  EXPECT_EQ(received->writableBaseAddress(), nullptr);

  // The turn a drawing was made at travels with it; a receiver cannot claim one.
  EXPECT_EQ(received->drawnRotation(), DrawnRotation::unknown);
  ASSERT_EQ(surface->lock(0, &seed), kIOReturnSuccess);
  EXPECT_EQ(surface->setDrawnRotation(DrawnRotation::rot270), kIOReturnSuccess);
  ASSERT_EQ(surface->unlock(0, &seed), kIOReturnSuccess);
  EXPECT_EQ(received->drawnRotation(), DrawnRotation::rot270);
  EXPECT_EQ(received->setDrawnRotation(DrawnRotation::rot0), kIOReturnNotWritable);
  EXPECT_EQ(surface->drawnRotation(), DrawnRotation::rot270);

  received->incrementUseCount();
  EXPECT_TRUE(received->isInUse());
  received->decrementUseCount();
  EXPECT_FALSE(received->isInUse());
}

// A memfd holding a hand-written header, sized and sealed as the case says.
struct Header {
  // The defaults describe a valid 4 by 4 surface, so a case that changes one field is refused for
  // that field alone.
  std::uint32_t magic = 0x534e5653, id = 7, width = 4, height = 4, bytesPerRow = 64, format = kPixelFormat32BGRA,
                seed = 0, drawnRotation = 0;
};

// The order matters: the size is set first and the seals come last, because a file sealed against
// growing can no longer be extended.
Descriptor memoryFile(const Header& header, std::size_t size, int seals) {
  Descriptor fd(::memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  EXPECT_TRUE(fd);
  EXPECT_EQ(::ftruncate(fd.get(), static_cast<off_t>(size)), 0);
  // Writing the header into a smaller file would extend it and spoil the size the case asked for.
  if (size >= sizeof header) {
    EXPECT_EQ(::pwrite(fd.get(), &header, sizeof header, 0), static_cast<ssize_t>(sizeof header));
  }
  if (seals) EXPECT_EQ(::fcntl(fd.get(), F_ADD_SEALS, seals), 0);
  return fd;
}

TEST(IOSurfaceTests, AdoptionRefusesDescriptorsThatCouldFaultOrLie) {
  constexpr int kSealed = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
  // The header plus four rows of 64 bytes. One byte less cuts off the end of the last row.
  constexpr std::size_t kFits = kHeaderSize + 64 * 4;
  struct Case {
    const char* name;
    Header header;
    std::size_t size;
    int seals;
    const char* reason;
  };
  // The short row has 15 bytes where four pixels need 16. In the last case 0xfffffff0 times 4 rows
  // does not fit in 32 bits, so a size computed that way would wrap.
  const Case cases[] = {
      {"smaller than its header claims", {}, kFits - 1, kSealed, "smaller than its header claims"},
      {"smaller than a header", {}, 100, kSealed, "smaller than its header"},
      {"not sealed", {}, kFits, 0, "not sealed"},
      {"only sealed against growing", {}, kFits, F_SEAL_GROW, "not sealed"},
      {"no magic", {.magic = 1}, kFits, kSealed, "no surface magic"},
      {"another pixel format", {.format = 0x34323076}, kFits, kSealed, "not BGRA"},
      {"zero width", {.width = 0}, kFits, kSealed, "out of range"},
      {"zero height", {.height = 0}, kFits, kSealed, "out of range"},
      {"huge height", {.height = 0xffffffff}, kFits, kSealed, "out of range"},
      {"rows too short", {.bytesPerRow = 15}, kFits, kSealed, "do not hold"},
      {"zero bytes per row", {.bytesPerRow = 0}, kFits, kSealed, "do not hold"},
      {"huge bytes per row", {.bytesPerRow = 0xfffffff0}, kFits, kSealed, "do not hold"},
  };
  for (const auto& c : cases) {
    auto fd = memoryFile(c.header, c.size, c.seals);
    std::string error;
    EXPECT_EQ(Surface::adopt(fd.get(), &error), nullptr) << c.name;
    // Matching the reason as well as the refusal catches a case that is turned down by the wrong
    // check.
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
  }
  auto good = memoryFile({}, kFits, kSealed);
  std::string error;
  auto surface = Surface::adopt(good.get(), &error);
  ASSERT_NE(surface, nullptr) << error;
  // Every row of the mapping is readable.
  volatile std::uint8_t last = surface->baseAddress()[surface->bytesPerRow() * surface->height() - 1];
  (void)last;
  // A turn no writer writes is no turn.
  for (std::uint32_t word : {2u, 5u, 0xffffffffu}) {
    // The word 2 reads back as a quarter turn, while 5 and 0xffffffff read as unknown. A bad
    // rotation does not stop adoption, unlike a bad size or format.
    auto turned = memoryFile({.drawnRotation = word}, kFits, kSealed);
    auto adopted = Surface::adopt(turned.get(), &error);
    ASSERT_NE(adopted, nullptr) << error;
    EXPECT_EQ(adopted->drawnRotation(), word == 2 ? DrawnRotation::rot90 : DrawnRotation::unknown) << word;
  }

  auto pipe = vnp::posix::makePipe();
  ASSERT_TRUE(pipe);
  EXPECT_EQ(Surface::adopt(pipe->readEnd.get(), &error), nullptr);
  EXPECT_NE(error.find("not a memory file"), std::string::npos) << error;
  Descriptor directory(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_EQ(Surface::adopt(directory.get(), &error), nullptr);
  // A regular file that can be opened and read is still refused, because it is not a memory file.
  Descriptor plainFile(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(Surface::adopt(plainFile.get(), &error), nullptr);
  EXPECT_NE(error.find("not a memory file"), std::string::npos) << error;
}

TEST(IOSurfaceTests, LookupRefusesAnObjectWhoseClaimDiffersFromItsSurface) {
  std::string error;
  auto surface = Surface::create(9, 4, 4, &error);
  ASSERT_NE(surface, nullptr);
  // The object claims a width of 8 for a surface made 4 wide. Eight pixels take 32 bytes and would
  // fit the 64-byte row, so only comparison with the real surface exposes the mismatch.
  auto lying = xpc::IOSurface::create(surface->descriptor(), {9, 8, 4, 64, kPixelFormat32BGRA});
  EXPECT_EQ(lookupFromXPCObject(lying, &error), nullptr);
  EXPECT_NE(error.find("does not match"), std::string::npos) << error;
  EXPECT_EQ(lookupFromXPCObject(xpc::Fd::create(surface->descriptor()), &error), nullptr);
  EXPECT_EQ(error, "expected an iosurface object, got fd");
  EXPECT_EQ(lookupFromXPCObject(nullptr, &error), nullptr);

  std::string sizes;
  // Zero and one past the largest side are both refused at creation, before any descriptor is
  // involved.
  EXPECT_EQ(Surface::create(1, 0, 10, &sizes), nullptr);
  EXPECT_EQ(Surface::create(1, kMaxSide + 1, 10, &sizes), nullptr);
}

}  // namespace
