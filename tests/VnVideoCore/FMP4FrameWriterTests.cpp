/*
 * Drives the fMP4 writer with timed samples and parses the recorded chunks back into boxes to
 * check order, fields and byte offsets. The first key frame opens the stream with ftyp and moov;
 * after that each sample adds a moof and mdat pair. The writer carries state between calls
 * (current format, sequence number, earlier sample times, waiting chapters), so the order of
 * writes inside a test matters. The last tests call the FMP4 box builders directly, without a
 * writer.
 */
#include <gtest/gtest.h>

#include "VnVideoCore/Writers/EncodedFrameWriterError.h"
#include "VnVideoCore/Writers/FMP4.h"
#include "VnVideoCore/Writers/FMP4FrameWriter.h"
#include "tests/VnVideoCore/Fixtures.h"
#include "tests/VnVideoCore/ParameterSetFixtures.h"
#include "tests/support/Mp4Boxes.h"

namespace {

using namespace vn;
using namespace vn::testing;
namespace cm = vnp::cm;

// Stops before the terminating zero, so a caller that needs the zero in its bytes must add it.
Bytes toBytes(const char* text) { return Bytes(text, text + std::strlen(text)); }

struct FMP4Tests : ::testing::Test {
  RecordingConsumer consumer;
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  FMP4FrameWriter writer{VideoStreamCodec::h264};
  std::shared_ptr<cm::FormatDescription> portrait =
      cm::FormatDescription::makeVideo(cm::kVideoCodecType_H264, {720, 1280}, {kH264SPS, kH264PPS});
  // Differs from portrait in its dimensions alone; the parameter sets are the same, so a format
  // change in these tests is a change of size.
  std::shared_ptr<cm::FormatDescription> landscape =
      cm::FormatDescription::makeVideo(cm::kVideoCodecType_H264, {1280, 720}, {kH264SPS, kH264PPS});

  // Times on a 1/30 s grid land exactly on 90 kHz ticks.
  void write(double seconds, bool keyFrame, std::shared_ptr<cm::FormatDescription> description = nullptr,
             Bytes data = {0, 0, 0, 1, 0x65}) {
    // A null description means portrait. The single default range is one NAL unit with a 4-byte
    // length of 1.
    writer.write(*sample({.ranges = {data},
                          .description = description ? description : portrait,
                          .keyFrame = keyFrame,
                          .seconds = seconds,
                          .timescale = 30}),
                 consumer, *logger);
  }
};

TEST_F(FMP4Tests, InitSegmentAtFirstKeyFrameThenOneFragmentPerSample) {
  // A stream cannot start on a non-key frame, so this sample is dropped without an error.
  write(0.0, false);
  EXPECT_TRUE(consumer.chunks().empty());
  write(1.0, true);
  write(1.0 + 1.0 / 30, false);
  ASSERT_EQ(consumer.chunks().size(), 2u);
  const Bytes first = consumer.chunks()[0].bytes;
  EXPECT_EQ(mp4Types(mp4Boxes(first)), (std::vector<std::string>{"ftyp", "moov", "moof", "mdat"}));
  EXPECT_EQ(mp4Types(mp4Boxes(consumer.chunks()[1].bytes)), (std::vector<std::string>{"moof", "mdat"}));
  EXPECT_EQ(logger->messages().at(0), "fMP4 init segment written (720x1280, H264)");

  auto mfhd = mp4Find(first, {{"moof", 0}, {"mfhd", 0}});
  // Box offsets include the 8-byte header. With 4 more bytes for version and flags, the first
  // field sits at offset 12.
  EXPECT_EQ(be32(first, mfhd->offset + 12), 1u);
  auto tfdt = mp4Find(first, {{"moof", 0}, {"traf", 0}, {"tfdt", 0}});
  // Decode time counts from the first key frame written: the sample at 1.0 s gets 0, and the one
  // 1/30 s later gets 90000 / 30 = 3000.
  EXPECT_EQ(be64(first, tfdt->offset + 12), 0u);
  const Bytes second = consumer.chunks()[1].bytes;
  EXPECT_EQ(be32(second, mp4Find(second, {{"moof", 0}, {"mfhd", 0}})->offset + 12), 2u);
  EXPECT_EQ(be64(second, mp4Find(second, {{"moof", 0}, {"traf", 0}, {"tfdt", 0}})->offset + 12), 3000u);
}

TEST_F(FMP4Tests, FragmentLayoutPointsAtTheSampleBytes) {
  const Bytes data = {0, 0, 0, 3, 0x65, 0xAB, 0xCD};
  write(0.5, true, nullptr, data);
  const Bytes out = consumer.chunks()[0].bytes;
  auto moof = mp4Find(out, {{"moof", 0}});
  auto mdat = mp4Find(out, {{"mdat", 0}});
  auto trun = mp4Find(out, {{"moof", 0}, {"traf", 0}, {"trun", 0}});
  ASSERT_TRUE(moof && mdat && trun);
  // The flags announce a data offset, then a duration, size and flags for each sample, which fixes
  // the field positions read below.
  EXPECT_EQ(be32(out, trun->offset + 8), 0x000701u);  // version 0, flags
  EXPECT_EQ(be32(out, trun->offset + 12), 1u);        // sample count
  // The data offset counts from the start of moof and skips the 8-byte mdat header, so it holds
  // even though ftyp and moov come earlier in this chunk.
  EXPECT_EQ(be32(out, trun->offset + 16), moof->size + 8);
  EXPECT_EQ(be32(out, trun->offset + 20), 3000u);  // no duration, no earlier sample
  EXPECT_EQ(be32(out, trun->offset + 24), data.size());
  // Marks a sample that depends on no other; the non-key value at the end of this test sets the
  // dependent and non-sync bits instead.
  EXPECT_EQ(be32(out, trun->offset + 28), 0x02000000u);
  EXPECT_EQ(mdat->size, data.size() + 8);
  // The NAL length prefix stays in mdat, unlike in Annex-B output.
  EXPECT_EQ(Bytes(out.begin() + mdat->offset + 8, out.end()), data);
  auto tfhd = mp4Find(out, {{"moof", 0}, {"traf", 0}, {"tfhd", 0}});
  // Makes moof the base for data offsets, which the trun offset above relies on.
  EXPECT_EQ(be32(out, tfhd->offset + 8), 0x020000u);

  write(0.6, false);  // 18 / 30 s
  const Bytes next = consumer.chunks()[1].bytes;
  EXPECT_EQ(be32(next, mp4Find(next, {{"moof", 0}, {"traf", 0}, {"trun", 0}})->offset + 28), 0x01010000u);
}

TEST_F(FMP4Tests, DurationsComeFromTheSampleOrTheGapToThePreviousOne) {
  write(0.0, true);
  write(1.0 / 30, false);
  write(2.0 / 30, false);
  // Here the gap to the previous sample is 3000 ticks, but the sample's own duration of 0.5 s
  // wins: 0.5 * 90000 = 45000.
  writer.write(*sample({.ranges = {{0, 0, 0, 1, 0x41}},
                        .description = portrait,
                        .keyFrame = false,
                        .seconds = 0.1,
                        .durationSeconds = 0.5,
                        .timescale = 30}),
               consumer, *logger);
  std::vector<std::uint32_t> durations;
  std::vector<std::uint64_t> decodeTimes;
  for (const auto& chunk : consumer.chunks()) {
    auto trun = mp4Find(chunk.bytes, {{"moof", 0}, {"traf", 0}, {"trun", 0}});
    auto tfdt = mp4Find(chunk.bytes, {{"moof", 0}, {"traf", 0}, {"tfdt", 0}});
    durations.push_back(be32(chunk.bytes, trun->offset + 20));
    decodeTimes.push_back(be64(chunk.bytes, tfdt->offset + 12));
  }
  // The first 3000 is the fallback for a sample with neither a duration nor a predecessor; the
  // next two are measured gaps of 1/30 s.
  EXPECT_EQ(durations, (std::vector<std::uint32_t>{3000, 3000, 3000, 45000}));
  EXPECT_EQ(decodeTimes, (std::vector<std::uint64_t>{0, 3000, 6000, 9000}));
}

TEST_F(FMP4Tests, ChangedFormatGetsAFreshInitSegmentAndSequenceContinues) {
  write(0.0, true);
  write(0.1, true);  // same description: no new init segment
  write(0.2, true, landscape);
  ASSERT_EQ(consumer.chunks().size(), 3u);
  EXPECT_EQ(mp4Types(mp4Boxes(consumer.chunks()[1].bytes)), (std::vector<std::string>{"moof", "mdat"}));
  const Bytes third = consumer.chunks()[2].bytes;
  EXPECT_EQ(mp4Types(mp4Boxes(third)), (std::vector<std::string>{"ftyp", "moov", "moof", "mdat"}));
  auto tkhd = mp4Find(third, {{"moov", 0}, {"trak", 0}, {"tkhd", 0}});
  // tkhd stores width and height as 16.16 fixed point, hence the shift.
  EXPECT_EQ(be32(third, tkhd->offset + 84), 1280u << 16);
  EXPECT_EQ(be32(third, tkhd->offset + 88), 720u << 16);
  // A new init segment restarts neither the sequence number nor the clock: 0.2 s * 90000 = 18000.
  EXPECT_EQ(be32(third, mp4Find(third, {{"moof", 0}, {"mfhd", 0}})->offset + 12), 3u);
  EXPECT_EQ(be64(third, mp4Find(third, {{"moof", 0}, {"traf", 0}, {"tfdt", 0}})->offset + 12), 18000u);
}

TEST_F(FMP4Tests, ChapterEventsCarryTheLastSampleTime) {
  write(2.0, true);
  writer.writeTimedMetadata("Intro", consumer);
  ASSERT_EQ(consumer.chunks().size(), 2u);
  const Bytes emsg = consumer.chunks()[1].bytes;
  EXPECT_EQ(emsg, FMP4::emsgBox(180000, "Intro"));
  // Byte 3 holds the box size, filled in once the length is known. 0x00015F90 is the timescale
  // 90000, and 0x0002BF20 is 2.0 s in those ticks, 180000.
  Bytes expected = {0, 0, 0, 0, 'e', 'm',  's',  'g',  1, 0, 0, 0, 0, 1, 0x5F, 0x90,
                    0, 0, 0, 0, 0,   0x02, 0xBF, 0x20, 0, 0, 0, 0, 0, 0, 0,    0};
  for (auto byte : toBytes("urn:plinth:chapter")) expected.push_back(byte);
  expected.insert(expected.end(), {0, 0, 'I', 'n', 't', 'r', 'o'});
  // A single byte is enough: 32 fixed bytes, 18 for the URN, 2 zeros and 5 for the title make 57.
  expected[3] = static_cast<std::uint8_t>(expected.size());
  EXPECT_EQ(emsg, expected);
}

TEST_F(FMP4Tests, ChaptersBeforeTheFirstKeyFrameFollowTheInitSegment) {
  writer.writeTimedMetadata("Early", consumer);
  // This sample is not written, yet it moves the time given to later chapters to 0.5 s, or 45000
  // ticks. "Early" came before any sample and gets 0.
  write(0.5, false);
  writer.writeTimedMetadata("Later", consumer);
  EXPECT_TRUE(consumer.chunks().empty());
  write(1.0, true);
  ASSERT_EQ(consumer.chunks().size(), 1u);
  const Bytes out = consumer.chunks()[0].bytes;
  // Waiting chapters go out in call order between moov and moof, in the same chunk as the key
  // frame.
  EXPECT_EQ(mp4Types(mp4Boxes(out)), (std::vector<std::string>{"ftyp", "moov", "emsg", "emsg", "moof", "mdat"}));
  auto list = mp4Boxes(out);
  EXPECT_EQ(Bytes(out.begin() + list[2].offset, out.begin() + list[2].offset + list[2].size),
            FMP4::emsgBox(0, "Early"));
  EXPECT_EQ(Bytes(out.begin() + list[3].offset, out.begin() + list[3].offset + list[3].size),
            FMP4::emsgBox(45000, "Later"));
  write(1.1, true, landscape);  // a later init segment repeats no events
  EXPECT_EQ(mp4Types(mp4Boxes(consumer.chunks()[1].bytes)), (std::vector<std::string>{"ftyp", "moov", "moof", "mdat"}));
}

TEST_F(FMP4Tests, FailedKeyFrameLeavesNoHalfInitialisedStream) {
  EXPECT_THROW(writer.write(*sample({.hasDataBuffer = false, .description = portrait}), consumer, *logger),
               EncodedFrameWriterError);
  // Has data but no description, so it fails at a different point from the sample above.
  EXPECT_THROW(writer.write(*sample({.ranges = {{1}}}), consumer, *logger), EncodedFrameWriterError);
  EXPECT_TRUE(consumer.chunks().empty());
  write(0.1, true);
  const Bytes out = consumer.chunks().at(0).bytes;
  EXPECT_EQ(mp4Types(mp4Boxes(out)), (std::vector<std::string>{"ftyp", "moov", "moof", "mdat"}));
  // Sequence number 1 shows that the failed attempts used up no number, and the boxes above show
  // that the init segment was still due.
  EXPECT_EQ(be32(out, mp4Find(out, {{"moof", 0}, {"mfhd", 0}})->offset + 12), 1u);
}

TEST(FMP4BoxTests, FileTypeBox) {
  // Size 28 is the 8-byte header, the major brand, the minor version and three compatible brands
  // of 4 bytes each. Only the last brand depends on the codec.
  Bytes expected = {0, 0, 0,   28,  'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0,   0,
                    2, 0, 'i', 's', 'o', 'm', 'i', 's', 'o', '6', 'h', 'v', 'c', '1'};
  EXPECT_EQ(FMP4::ftypBox(VideoStreamCodec::hevc), expected);
  std::copy_n("mp41", 4, expected.end() - 4);
  EXPECT_EQ(FMP4::ftypBox(VideoStreamCodec::h264), expected);
}

TEST(FMP4BoxTests, AVCRecordBuiltFromParameterSets) {
  auto description = cm::FormatDescription::makeVideo(cm::kVideoCodecType_H264, {64, 48}, {kH264SPS, kH264PPS});
  auto record = FMP4::codecConfigurationRecord(*description, VideoStreamCodec::h264);
  ASSERT_TRUE(record);
  // Bytes 1 to 3 repeat the profile, compatibility and level bytes that follow the SPS header
  // byte. 0xFF encodes 4-byte NAL lengths and 0xE1 a count of one SPS, followed by its 16-bit
  // length.
  Bytes expected = {0x01, 0x64, 0x00, 0x0a, 0xFF, 0xE1, 0x00, static_cast<std::uint8_t>(kH264SPS.size())};
  expected.insert(expected.end(), kH264SPS.begin(), kH264SPS.end());
  expected.insert(expected.end(), {0x01, 0x00, static_cast<std::uint8_t>(kH264PPS.size())});
  expected.insert(expected.end(), kH264PPS.begin(), kH264PPS.end());
  EXPECT_EQ(*record, expected);

  auto spsOnly = cm::FormatDescription::makeVideo(cm::kVideoCodecType_H264, {64, 48}, {kH264SPS});
  EXPECT_EQ(FMP4::codecConfigurationRecord(*spsOnly, VideoStreamCodec::h264)->back(), 0x00);  // no PPS
  // Three bytes end before the level byte, so no record can be built and the result is empty.
  auto shortSPS = cm::FormatDescription::makeVideo(cm::kVideoCodecType_H264, {64, 48}, {{0x67, 0x64, 0x00}});
  EXPECT_FALSE(FMP4::codecConfigurationRecord(*shortSPS, VideoStreamCodec::h264));
}

TEST(FMP4BoxTests, ExtensionAtomIsUsedUnchanged) {
  // These bytes are no valid avcC record, so getting them back shows that the atom is copied
  // without parsing and is preferred to the parameter sets.
  vnp::cf::Dict atoms{{"avcC", vnp::cf::Data{9, 8, 7}}};
  auto description =
      cm::FormatDescription::makeVideo(cm::kVideoCodecType_H264, {64, 48}, {kH264SPS, kH264PPS},
                                       {{cm::kFormatDescriptionExtension_SampleDescriptionExtensionAtoms, atoms}});
  EXPECT_EQ(*FMP4::codecConfigurationRecord(*description, VideoStreamCodec::h264), (Bytes{9, 8, 7}));
}

TEST(FMP4BoxTests, HEVCRecordTakesProfileLevelAndChromaFromTheSPS) {
  // The PPS comes first here, so groups keep first-met order: PPS, VPS, SPS.
  auto description =
      cm::FormatDescription::makeVideo(cm::kVideoCodecType_HEVC, {64, 48}, {kHEVCPPS, kHEVCVPS, {}, kHEVCSPS});
  auto record = FMP4::codecConfigurationRecord(*description, VideoStreamCodec::hevc);
  ASSERT_TRUE(record);
  const Bytes head(record->begin(), record->begin() + 23);
  // In the last two bytes, 0x0F packs one temporal layer, the nesting flag and 4-byte NAL lengths,
  // and 0x03 counts the groups: four sets went in, and the empty one gets no group.
  EXPECT_EQ(head, (Bytes{0x01, 0x01, 0x60, 0x00, 0x00, 0x00, 0x90, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1e,  // PTL
                         0xF0, 0x00, 0xFC, 0xFD, 0xF8, 0xF8, 0x00, 0x00, 0x0F, 0x03}));
  std::size_t at = 23;
  for (const Bytes* set : {&kHEVCPPS, &kHEVCVPS, &kHEVCSPS}) {
    // Each group is a type byte, a 16-bit count, a 16-bit length and the set itself, so the next
    // group starts 5 + size bytes on. The type is bits 1 to 6 of the set's first byte.
    EXPECT_EQ((*record)[at], ((*set)[0] >> 1) & 0x3F);
    EXPECT_EQ((*record)[at + 1], 0);
    EXPECT_EQ((*record)[at + 2], 1);
    EXPECT_EQ((*record)[at + 4], set->size());
    EXPECT_EQ(Bytes(record->begin() + at + 5, record->begin() + at + 5 + set->size()), *set);
    at += 5 + set->size();
  }
  // Ending exactly at the record's size rules out extra bytes after the last group.
  EXPECT_EQ(at, record->size());
}

}  // namespace
