// Numbers written in each byte order give the bytes their formats expect, and the reader gives them
// back; patches land where they are told and nowhere else; a read past the end moves nothing.
#include <gtest/gtest.h>

#include <functional>

#include "vnbase/bytes/BitReader.h"
#include "vnbase/bytes/ByteReader.h"
#include "vnbase/bytes/ByteWriter.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// One row of the table: `write` must give exactly `bytes`, and `read` must use up all of them and
// return `value`. Where a write takes fewer bytes than its argument has, `value` is the part that
// was kept.
struct Field {
  const char* name;
  std::function<void(vnbase::ByteWriter&)> write;
  Bytes bytes;
  std::function<std::uint64_t(vnbase::ByteReader&)> read;
  std::uint64_t value;
};

// A width smaller than the value keeps the low bytes in either order: 0xFF010203 in three bytes is
// 1, 2, 3 in big-endian order, and the 0xFF is dropped without an error.
TEST(ByteWriter, WritesEachFieldInItsOrderAndTheReaderReadsItBack) {
  const std::vector<Field> fields = {
      {"u8", [](auto& w) { w.u8(0xAB); }, {0xAB}, [](auto& r) { return r.u8(); }, 0xAB},
      {"big 16", [](auto& w) { w.bigEndian16(0x0102); }, {1, 2}, [](auto& r) { return r.bigEndian16(); }, 0x0102},
      {"big 32",
       [](auto& w) { w.bigEndian32(0x01020304); },
       {1, 2, 3, 4},
       [](auto& r) { return r.bigEndian32(); },
       0x01020304},
      {"big 64",
       [](auto& w) { w.bigEndian64(0x0102030405060708); },
       {1, 2, 3, 4, 5, 6, 7, 8},
       [](auto& r) { return r.bigEndian64(); },
       0x0102030405060708},
      {"big 3 of a wider value",
       [](auto& w) { w.bigEndian(0xFF010203, 3); },
       {1, 2, 3},
       [](auto& r) { return r.bigEndian(3); },
       0x010203},
      {"little 32",
       [](auto& w) { w.littleEndian32(0x01020304); },
       {4, 3, 2, 1},
       [](auto& r) { return r.littleEndian32(); },
       0x01020304},
      {"little 64",
       [](auto& w) { w.littleEndian64(0x0102030405060708); },
       {8, 7, 6, 5, 4, 3, 2, 1},
       [](auto& r) { return r.littleEndian64(); },
       0x0102030405060708},
      {"little 5 of a wider value",
       [](auto& w) { w.littleEndian(0xFF0102030405, 5); },
       {5, 4, 3, 2, 1},
       [](auto& r) { return r.littleEndian(5); },
       0x0102030405},
  };
  for (const auto& field : fields) {
    vnbase::ByteWriter writer;
    writer.u8(0xEE);  // the field starts off the first byte
    field.write(writer);
    Bytes expected{0xEE};
    expected.insert(expected.end(), field.bytes.begin(), field.bytes.end());
    EXPECT_EQ(writer.bytes(), expected) << field.name;

    // Starts at offset 1, past the 0xEE byte.
    vnbase::ByteReader reader(writer.bytes(), 1);
    EXPECT_EQ(field.read(reader), field.value) << field.name;
    EXPECT_EQ(reader.remaining(), 0u) << field.name;
  }
}

// The buffer starts with two bytes, so the reserved four lie at 2 to 5, the text at 6 to 9 and the
// fill at 10 to 17. The total, 18, is patched into the reserved bytes once it is known, and the
// bytes at 16 and 17 keep their fill.
TEST(ByteWriter, PatchesOverwriteOnlyTheirBytesAndRefuseToReachPastTheEnd) {
  vnbase::ByteWriter writer(Bytes{9, 9});
  const std::size_t size = writer.reserve(4);
  writer.text("moov");
  writer.fill(8, 0x55);
  writer.patchBigEndian(size, writer.size(), 4);
  writer.patchLittleEndian32(10, 0x01020304);
  writer.patch(14, Bytes{0xA, 0xB});
  EXPECT_EQ(writer.bytes(), (Bytes{9, 9, 0, 0, 0, 18, 'm', 'o', 'o', 'v', 4, 3, 2, 1, 0xA, 0xB, 0x55, 0x55}));

  // Eight bytes from offset 10 end exactly at the buffer's end, the furthest a patch may reach.
  writer.patchLittleEndianDouble(10, 1.5);
  EXPECT_EQ(vnbase::ByteReader(writer.bytes(), 10).littleEndianDouble(), 1.5);

  const Bytes before = writer.bytes();
  // Four bytes at 16 would end at 20 and two at 17 would end at 19, past the size of 18. An offset
  // of 19 is refused even with nothing to write.
  EXPECT_THROW(writer.patchBigEndian(16, 0, 4), std::out_of_range);
  EXPECT_THROW(writer.patch(17, Bytes{1, 2}), std::out_of_range);
  EXPECT_THROW(writer.patch(19, Bytes{}), std::out_of_range);
  // The bytes at 16 and 17 were within reach of the refused patches, so the range is checked
  // before anything is written.
  EXPECT_EQ(writer.bytes(), before);
}

// After one byte two are left: reads of four and three fail with the cursor still at 1, and a read
// of two then succeeds.
TEST(ByteReader, AReadPastTheEndThrowsAndLeavesTheCursor) {
  const Bytes bytes{1, 2, 3};
  vnbase::ByteReader reader(bytes);
  EXPECT_EQ(reader.u8(), 1);
  EXPECT_THROW(reader.bigEndian32(), vnbase::UnreadableBytes);
  EXPECT_THROW(reader.take(3), vnbase::UnreadableBytes);
  EXPECT_EQ(reader.offset(), 1u);
  EXPECT_EQ(reader.bigEndian16(), 0x0203);
  EXPECT_THROW(reader.u8(), vnbase::UnreadableBytes);
  // Taking nothing is allowed even at the end.
  EXPECT_TRUE(reader.take(0).empty());

  // An offset equal to the size makes an empty reader; one beyond it is refused at construction.
  EXPECT_THROW(vnbase::ByteReader(bytes, 4), vnbase::UnreadableBytes);
  vnbase::ByteReader atEnd(bytes, 3);
  EXPECT_EQ(atEnd.remaining(), 0u);
}

// Emulation-prevention bytes (00 00 03) are dropped before the bits are read.
TEST(BitReader, ReadsBitsAndExpGolombCodesAndThrowsPastTheEnd) {
  // The first two bytes split as 101, 00100, 011 and 00000. The 3 after two zero bytes is dropped,
  // which leaves 16 zero bits and then the byte 1.
  const Bytes payload{0b1010'0100, 0b0110'0000, 0, 0, 3, 1};
  vnbase::BitReader reader(payload);
  EXPECT_EQ(reader.bits(3), 0b101u);
  // Two zeros before the 1 mean two bits after it: 2^2 - 1 + 0 = 3.
  EXPECT_EQ(reader.ue(), 3u);  // 00100
  // Code 2 is 2^1 - 1 + 1; signed codes run 0, 1, -1, 2, -2.
  EXPECT_EQ(reader.se(), -1);  // 011: code 2
  EXPECT_EQ(reader.bits(5), 0u);
  EXPECT_EQ(reader.bits(16), 0u);
  EXPECT_EQ(reader.bits(8), 1u);
  EXPECT_THROW(reader.bits(1), vnbase::UnreadableBytes);

  // Seven zeros and a 1 call for seven more bits, and none are left.
  vnbase::BitReader cutShort(Bytes{0b0000'0001});
  EXPECT_THROW(cutShort.ue(), vnbase::UnreadableBytes);
  // Here 32 zeros come before the 1, and 39 bits follow it: the code is refused for its length and
  // not for want of bits.
  vnbase::BitReader tooLong(Bytes{0, 0, 0, 0, 0b1000'0000, 0, 0, 0, 0});
  EXPECT_THROW(tooLong.ue(), vnbase::UnreadableBytes);
}

}  // namespace
