/*
 * Checks the MPEG transport stream code at two levels. The static builders are compared byte for
 * byte with hand-written tables, timestamps, stuffing and PES headers, and then a frame writer
 * turns samples into chunks on a recording consumer. Both levels go through one splitter that cuts
 * a stream into 188-byte packets. The writer keeps one continuity counter per PID and the last
 * video time between calls, so several tests depend on the order in which frames, chapters and
 * failing samples reach it.
 */
#include <gtest/gtest.h>

#include "VnVideoCore/Writers/EncodedFrameWriterError.h"
#include "VnVideoCore/Writers/MPEGTS.h"
#include "VnVideoCore/Writers/MPEGTSFrameWriter.h"
#include "tests/VnVideoCore/Fixtures.h"
#include "tests/VnVideoCore/ParameterSetFixtures.h"

namespace {

using namespace vn;
using namespace vn::testing;
namespace cm = vnp::cm;

// The header fields the tests look at, next to the whole 188 bytes, so that offsets into `bytes`
// count from the sync byte.
struct Packet {
  std::uint16_t pid;
  bool payloadUnitStart;
  std::uint8_t counter;
  bool hasAdaptationField;
  Bytes bytes;
};

// Cuts the stream at fixed 188-byte steps and checks the sync byte at each. The checks are
// EXPECTs, so a bad stream fails the test but still gives its whole packets, and a trailing
// remainder is left out.
std::vector<Packet> packets(const Bytes& stream) {
  EXPECT_EQ(stream.size() % 188, 0u);
  std::vector<Packet> out;
  for (std::size_t at = 0; at + 188 <= stream.size(); at += 188) {
    EXPECT_EQ(stream[at], 0x47);
    // The PID is 13 bits, the low five of byte 1 and all of byte 2: 0x41 0x01 gives 0x101, because
    // 0x40 is the payload start flag.
    out.push_back({static_cast<std::uint16_t>(((stream[at + 1] & 0x1F) << 8) | stream[at + 2]),
                   (stream[at + 1] & 0x40) != 0, static_cast<std::uint8_t>(stream[at + 3] & 0x0F),
                   (stream[at + 3] & 0x20) != 0, Bytes(stream.begin() + at, stream.begin() + at + 188)});
  }
  return out;
}

TEST(MPEGTSTests, CRCCheckValue) {
  const std::string text = "123456789";
  EXPECT_EQ(MPEGTS::crc32(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())), 0x0376E6E7u);
}

TEST(MPEGTSTests, ProgramTables) {
  std::uint8_t patCounter = 0;
  const Bytes pat = MPEGTS::patPacket(patCounter);
  const Bytes head = {0x47, 0x40, 0x00, 0x10, 0x00, 0x00, 0xB0, 0x0D, 0x00,
                      0x01, 0xC1, 0x00, 0x00, 0x00, 0x01, 0xE1, 0x00};
  ASSERT_EQ(pat.size(), 188u);
  EXPECT_EQ(Bytes(pat.begin(), pat.begin() + 17), head);
  // The section starts at 5, after the 4-byte header and the pointer byte. Its length field 0x0D
  // counts 13 bytes after itself, so the section has 16 bytes: 12 under the CRC and the CRC at 17
  // to 20.
  const std::uint32_t crc = MPEGTS::crc32(ByteView(pat.data() + 5, 12));
  EXPECT_EQ(Bytes(pat.begin() + 17, pat.begin() + 21),
            (Bytes{std::uint8_t(crc >> 24), std::uint8_t(crc >> 16), std::uint8_t(crc >> 8), std::uint8_t(crc)}));
  EXPECT_TRUE(std::all_of(pat.begin() + 21, pat.end(), [](auto b) { return b == 0xFF; }));
  EXPECT_EQ(patCounter, 1);
  // A section's CRC over everything including its own CRC leaves zero.
  EXPECT_EQ(MPEGTS::crc32(ByteView(pat.data() + 5, 16)), 0u);

  std::uint8_t pmtCounter = 5;
  // The counter goes in as 5 and shows in the low half of byte 3, 0x15. The section length 0x17
  // makes a section of 3 + 23 = 26 bytes, CRC included.
  const Bytes pmt = MPEGTS::pmtPacket(pmtCounter, MPEGTS::kHEVCStreamType, true);
  EXPECT_EQ(Bytes(pmt.begin(), pmt.begin() + 27),
            (Bytes{0x47, 0x41, 0x00, 0x15, 0x00, 0x02, 0xB0, 0x17, 0x00, 0x01, 0xC1, 0x00, 0x00, 0xE1,
                   0x01, 0xF0, 0x00, 0x24, 0xE1, 0x01, 0xF0, 0x00, 0x15, 0xE1, 0x02, 0xF0, 0x00}));
  EXPECT_EQ(MPEGTS::crc32(ByteView(pmt.data() + 5, 26)), 0u);
}

TEST(MPEGTSTests, Timestamps) {
  // The 33 bits are split 3, 15 and 15, with a marker bit of 1 after each part, so even time 0 has
  // three bits set besides the prefix. A value of 2^33 wraps to 0.
  EXPECT_EQ(MPEGTS::timestamp(0, MPEGTS::kPTSOnly), (std::array<std::uint8_t, 5>{0x21, 0x00, 0x01, 0x00, 0x01}));
  // 2^33 - 1, every value bit set.
  EXPECT_EQ(MPEGTS::timestamp((std::uint64_t{1} << 33) - 1, MPEGTS::kPTSBeforeDTS),
            (std::array<std::uint8_t, 5>{0x3F, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(MPEGTS::timestamp(std::uint64_t{1} << 33, MPEGTS::kDTS), MPEGTS::timestamp(0, MPEGTS::kDTS));
}

TEST(MPEGTSTests, LastPacketOfAPESIsFilledByStuffing) {
  struct Case {
    std::size_t size;
    std::size_t packetCount;
    std::optional<int> adaptationLength;  // of the first packet; none: no adaptation field
  };
  // A packet has 184 bytes after its header. A shorter rest needs an adaptation field, whose
  // length byte takes one of them: 183 bytes leave a length of 0, 182 leave room for the flags
  // byte, and 10 bytes give 184 - 10 - 1 = 173.
  for (const auto& c :
       std::vector<Case>{{184, 1, std::nullopt}, {183, 1, 0}, {182, 1, 1}, {10, 1, 173}, {185, 2, std::nullopt}}) {
    Bytes pes(c.size);
    for (std::size_t i = 0; i < pes.size(); ++i) pes[i] = static_cast<std::uint8_t>(i);
    std::uint8_t counter = 0;
    auto list = packets(MPEGTS::pesPackets(0x101, counter, pes, std::nullopt));
    ASSERT_EQ(list.size(), c.packetCount) << c.size;
    EXPECT_EQ(list[0].hasAdaptationField, c.adaptationLength.has_value()) << c.size;
    if (c.adaptationLength) {
      EXPECT_EQ(list[0].bytes[4], *c.adaptationLength) << c.size;
      if (*c.adaptationLength > 0) EXPECT_EQ(list[0].bytes[5], 0x00) << c.size;
    }
    Bytes carried;
    for (const auto& p : list) {
      // The payload follows the 4-byte header, or the adaptation field's length byte and the bytes
      // it counts.
      std::size_t start = p.hasAdaptationField ? 5 + p.bytes[4] : 4;
      carried.insert(carried.end(), p.bytes.begin() + start, p.bytes.end());
    }
    EXPECT_EQ(carried, pes) << c.size;
  }
}

TEST(MPEGTSTests, ChapterTagSizesAreSyncsafe) {
  std::uint8_t counter = 0;
  auto list = packets(MPEGTS::timedMetadataPackets(std::string(200, 'x'), 90000, counter));
  ASSERT_EQ(list.size(), 2u);
  Bytes pes;
  for (const auto& p : list) {
    EXPECT_EQ(p.pid, MPEGTS::kMetadataPID);
    std::size_t start = p.hasAdaptationField ? 5 + p.bytes[4] : 4;
    pes.insert(pes.end(), p.bytes.begin() + start, p.bytes.end());
  }
  EXPECT_EQ(Bytes(pes.begin(), pes.begin() + 14),
            (Bytes{0x00, 0x00, 0x01, 0xBD, 0x00, 0xE6, 0x80, 0x80, 0x05, 0x21, 0x00, 0x05, 0xBF, 0x21}));
  // Syncsafe sizes hold 7 bits per byte. The frame has 1 encoding byte, 1 terminator of an empty
  // description and 200 characters: 202 = 0x01 0x4A. With its own 10-byte header the tag holds 212
  // = 0x01 0x54.
  EXPECT_EQ(Bytes(pes.begin() + 14, pes.begin() + 34),
            (Bytes{'I', 'D', '3', 4, 0, 0, 0x00, 0x00, 0x01, 0x54, 'T', 'X', 'X', 'X', 0x00, 0x00, 0x01, 0x4A, 0, 0}));
  EXPECT_EQ(pes[34], 0x03);
  EXPECT_EQ(pes[35], 0x00);
  EXPECT_EQ(pes.size(), 36u + 200u);
  EXPECT_EQ(counter, 2);
}

TEST(MPEGTSTests, LongPESHasNoLength) {
  // The length field counts 13 header bytes after itself besides the payload: 65522 + 13 = 65535
  // just fits into 16 bits, and one byte more has to be written as 0.
  const Bytes longest = MPEGTS::videoPES(Bytes(65522), 0);
  EXPECT_EQ(longest[4], 0xFF);
  EXPECT_EQ(longest[5], 0xFF);
  const Bytes pes = MPEGTS::videoPES(Bytes(65523), 0);
  EXPECT_EQ(pes[4], 0);
  EXPECT_EQ(pes[5], 0);
}

struct MPEGTSWriterTests : ::testing::Test {
  RecordingConsumer consumer;
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  MPEGTSFrameWriter writer{VideoStreamCodec::h264};
  std::shared_ptr<cm::FormatDescription> description =
      cm::FormatDescription::makeVideo(cm::kVideoCodecType_H264, {64, 48}, {kH264SPS, kH264PPS});
};

TEST_F(MPEGTSWriterTests, KeyFrameStartsWithTablesAndAPCR) {
  writer.write(*sample({.ranges = {{0, 0, 0, 2, 0x65, 0x88}}, .description = description}), consumer, *logger);
  ASSERT_EQ(consumer.chunks().size(), 1u);
  auto list = packets(consumer.chunks()[0].bytes);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].pid, MPEGTS::kPATPID);
  EXPECT_EQ(list[1].pid, MPEGTS::kPMTPID);
  EXPECT_EQ(list[1].bytes[17], MPEGTS::kH264StreamType);
  const Bytes& video = list[2].bytes;
  EXPECT_EQ(list[2].pid, MPEGTS::kVideoPID);
  EXPECT_TRUE(list[2].payloadUnitStart);
  // At least 7 bytes: the flags byte and the 6-byte PCR, with stuffing behind them. In the PCR
  // only the six reserved bits are set, 0x7E, as the time is 0.
  EXPECT_GE(video[4], 7);
  EXPECT_EQ(video[5], 0x10);
  EXPECT_EQ(Bytes(video.begin() + 6, video.begin() + 12), (Bytes{0, 0, 0, 0, 0x7E, 0}));
  // The PES ends the packet: header, then parameter sets and the unit behind start codes.
  Bytes expected = {0, 0, 1, 0xE0};
  const std::size_t payloadSize = 4 + kH264SPS.size() + 4 + kH264PPS.size() + 4 + 2;
  expected.push_back(0);
  expected.push_back(static_cast<std::uint8_t>(payloadSize + 13));
  expected.insert(expected.end(), {0x80, 0xC0, 10, 0x31, 0, 1, 0, 1, 0x11, 0, 1, 0, 1, 0, 0, 0, 1});
  expected.insert(expected.end(), kH264SPS.begin(), kH264SPS.end());
  expected.insert(expected.end(), {0, 0, 0, 1});
  expected.insert(expected.end(), kH264PPS.begin(), kH264PPS.end());
  expected.insert(expected.end(), {0, 0, 0, 1, 0x65, 0x88});
  EXPECT_EQ(Bytes(video.end() - static_cast<std::ptrdiff_t>(expected.size()), video.end()), expected);
}

TEST_F(MPEGTSWriterTests, ContinuityCountersAreCountedPerPID) {
  // Frames 0, 8 and 16 are key frames, so the tables come three times. Each frame fits one video
  // packet, and the seventeenth wraps the 4-bit counter to 0. The chapter in between must not move
  // the video counter.
  for (int i = 0; i < 17; ++i) {
    writer.write(
        *sample(
            {.ranges = {{0, 0, 0, 1, 0x41}}, .description = description, .keyFrame = i % 8 == 0, .seconds = i / 30.0}),
        consumer, *logger);
    if (i == 3) writer.writeTimedMetadata("chapter", consumer);
  }
  std::map<std::uint16_t, std::vector<int>> counters;
  for (const auto& packet : packets(consumer.bytes())) counters[packet.pid].push_back(packet.counter);
  std::vector<int> video;
  for (int i = 0; i < 17; ++i) video.push_back(i % 16);
  EXPECT_EQ(counters[MPEGTS::kVideoPID], video);
  EXPECT_EQ(counters[MPEGTS::kPATPID], (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(counters[MPEGTS::kPMTPID], (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(counters[MPEGTS::kMetadataPID], (std::vector<int>{0}));
}

TEST_F(MPEGTSWriterTests, ChapterCarriesTheLastVideoTime) {
  writer.write(*sample({.ranges = {{0, 0, 0, 1, 0x65}}, .description = description, .seconds = 2.0}), consumer,
               *logger);
  writer.writeTimedMetadata("Intro", consumer);
  ASSERT_EQ(consumer.chunks().size(), 2u);
  std::uint8_t counter = 0;
  // 2.0 seconds on the 90 kHz clock are 180000.
  EXPECT_EQ(consumer.chunks()[1].bytes, MPEGTS::timedMetadataPackets("Intro", 180000, counter));
}

TEST_F(MPEGTSWriterTests, FailingSampleWritesNothingAndKeepsCounters) {
  // The first sample lacks a format description and the second has a prefix claiming 7 bytes where
  // 1 follows. Both have to fail before a counter moves, or the good frame after them would not
  // start at 0.
  EXPECT_THROW(writer.write(*sample({.ranges = {{0, 0, 0, 1, 0x65}}}), consumer, *logger), EncodedFrameWriterError);
  EXPECT_THROW(writer.write(*sample({.ranges = {{0, 0, 0, 7, 0x65}}, .description = description}), consumer, *logger),
               EncodedFrameWriterError);
  EXPECT_TRUE(consumer.chunks().empty());
  writer.write(*sample({.ranges = {{0, 0, 0, 1, 0x65}}, .description = description}), consumer, *logger);
  for (const auto& packet : packets(consumer.bytes())) EXPECT_EQ(packet.counter, 0);
}

}  // namespace
