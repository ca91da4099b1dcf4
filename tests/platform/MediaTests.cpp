/*
 * Exercises video format descriptions and rational media times. The first tests build descriptions
 * from H.264 and HEVC parameter sets, where the picture size must be read out of the sequence
 * parameter set, or from a size given directly, and compare them. The later ones check that time
 * arithmetic stays exact where it can, flags conversions that rounded, and passes invalid times on
 * as invalid.
 */
#include <gtest/gtest.h>

#include "tests/VnVideoCore/ParameterSetFixtures.h"
#include "vnp/cm/FormatDescription.h"
#include "vnp/cm/Time.h"

namespace {

namespace cm = vnp::cm;
using namespace vn::testing;

TEST(FormatDescriptionTests, SizeComesFromTheSequenceParameterSet) {
  std::shared_ptr<cm::FormatDescription> h264;
  ASSERT_EQ(cm::FormatDescription::createFromH264ParameterSets({kH264SPS, kH264PPS}, 4, &h264), cm::kNoErr);
  EXPECT_EQ(h264->mediaSubType(), cm::kVideoCodecType_H264);
  EXPECT_EQ(h264->dimensions(), (cm::VideoDimensions{64, 48}));

  std::shared_ptr<cm::FormatDescription> hevc;
  ASSERT_EQ(cm::FormatDescription::createFromHEVCParameterSets({kHEVCVPS, kHEVCSPS, kHEVCPPS}, 4, nullptr, &hevc),
            cm::kNoErr);
  EXPECT_EQ(hevc->mediaSubType(), cm::kVideoCodecType_HEVC);
  EXPECT_EQ(hevc->dimensions(), (cm::VideoDimensions{64, 48}));
  std::size_t count = 0;
  // Asks for the count alone, with null for the outputs it does not need; the three are the video,
  // sequence and picture sets.
  EXPECT_EQ(hevc->getHEVCParameterSetAtIndex(0, nullptr, nullptr, &count, nullptr), cm::kNoErr);
  EXPECT_EQ(count, 3u);
}

TEST(FormatDescriptionTests, RefusesSetsWithoutAReadableSequenceParameterSet) {
  // One pointer serves all three calls, so the final check shows that no refused call stored a
  // description.
  std::shared_ptr<cm::FormatDescription> out;
  EXPECT_NE(cm::FormatDescription::createFromH264ParameterSets({kH264PPS, kH264PPS}, 4, &out), cm::kNoErr);
  // The sequence set here ends after its header byte and profile, before any size.
  EXPECT_NE(cm::FormatDescription::createFromH264ParameterSets({{0x67, 0x64}, kH264PPS}, 4, &out), cm::kNoErr);
  EXPECT_NE(cm::FormatDescription::createFromHEVCParameterSets({kHEVCVPS, kHEVCPPS}, 4, nullptr, &out), cm::kNoErr);
  EXPECT_EQ(out, nullptr);
}

// Cut anywhere, a sequence parameter set gives its whole size or none, never another one.
TEST(FormatDescriptionTests, ACutSequenceParameterSetGivesItsSizeOrNone) {
  for (const bool hevc : {false, true}) {
    const std::vector<std::uint8_t>& sps = hevc ? kHEVCSPS : kH264SPS;
    for (std::size_t length = 1; length <= sps.size(); ++length) {
      SCOPED_TRACE(testing::Message() << (hevc ? "HEVC " : "H.264 ") << length);
      const std::vector<std::uint8_t> cut(sps.begin(), sps.begin() + static_cast<std::ptrdiff_t>(length));
      std::shared_ptr<cm::FormatDescription> out;
      const cm::OSStatus status =
          hevc ? cm::FormatDescription::createFromHEVCParameterSets({kHEVCVPS, cut, kHEVCPPS}, 4, nullptr, &out)
               : cm::FormatDescription::createFromH264ParameterSets({cut, kH264PPS}, 4, &out);
      // Four bytes of H.264 hold just the NAL header, profile, constraint flags and level, so no
      // size can come from them.
      if (length <= 4) EXPECT_NE(status, cm::kNoErr);
      // A cut that falls after the size may still succeed, so success is allowed but not required
      // until the set is whole.
      if (status == cm::kNoErr) EXPECT_EQ(out->dimensions(), (cm::VideoDimensions{64, 48}));
      if (length == sps.size()) EXPECT_EQ(status, cm::kNoErr);
    }
  }
}

TEST(FormatDescriptionTests, EqualityCoversSizeAndParameterSets) {
  auto a = cm::FormatDescription::makeVideo(cm::kVideoCodecType_H264, {64, 48}, {kH264SPS, kH264PPS});
  auto b = cm::FormatDescription::makeVideo(cm::kVideoCodecType_H264, {64, 48}, {kH264SPS, kH264PPS});
  // Swapping width and height keeps the area at 3072, so the sides themselves have to be compared.
  auto c = cm::FormatDescription::makeVideo(cm::kVideoCodecType_H264, {48, 64}, {kH264SPS, kH264PPS});
  auto d = cm::FormatDescription::makeVideo(cm::kVideoCodecType_H264, {64, 48}, {kH264SPS});
  EXPECT_TRUE(cm::equal(a.get(), b.get()));
  EXPECT_FALSE(cm::equal(a.get(), c.get()));
  EXPECT_FALSE(cm::equal(a.get(), d.get()));
  EXPECT_FALSE(cm::equal(a.get(), nullptr));
}

TEST(TimeTests, SecondsAndValidity) {
  EXPECT_DOUBLE_EQ(cm::Time::make(3, 2).seconds(), 1.5);
  EXPECT_TRUE(std::isnan(cm::Time::invalid().seconds()));
  // Seconds are the value divided by the timescale, so a timescale of zero makes the time invalid.
  EXPECT_FALSE(cm::Time::make(1, 0).isValid());
  EXPECT_EQ(cm::Time::makeWithSeconds(2.0, 90000).value, 180000);
  EXPECT_TRUE(std::isinf(cm::Time::makeWithSeconds(INFINITY, 600).seconds()));
}

TEST(TimeTests, ConversionRoundsHalfAwayFromZero) {
  struct Case {
    cm::Time time;
    std::int32_t timescale;
    std::int64_t value;
    bool rounded;
  };
  // At timescale 600, 1/1200 is 0.5 and must give 1, which rounding half to even would not;
  // -1/1200 must give -1, which rounding half up would not. 1/7 is about 85.71 and gives 86, while
  // 1/3 is exactly 200 and leaves the flag clear.
  const Case cases[] = {
      {cm::Time::make(1, 1200), 600, 1, true}, {cm::Time::make(-1, 1200), 600, -1, true},
      {cm::Time::make(3, 1200), 600, 2, true}, {cm::Time::make(-3, 1200), 600, -2, true},
      {cm::Time::make(1, 7), 600, 86, true},   {cm::Time::make(1, 3), 600, 200, false},
      {cm::Time::make(5, 600), 600, 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.time.value) + "/" + std::to_string(c.time.timescale));
    const cm::Time converted = c.time.convertScale(c.timescale);
    EXPECT_EQ(converted.value, c.value);
    EXPECT_EQ(converted.timescale, c.timescale);
    EXPECT_EQ((converted.flags & cm::Time::kFlagHasBeenRounded) != 0, c.rounded);
  }
  EXPECT_FALSE(cm::Time::invalid().convertScale(600).isValid());
  EXPECT_FALSE(cm::Time::make(1, 2).convertScale(0).isValid());
}

TEST(TimeTests, SubtractionIsExactAtACommonTimescale) {
  const cm::Time sixth = cm::Time::subtract(cm::Time::make(1, 2), cm::Time::make(1, 3));
  EXPECT_EQ(sixth.value, 1);
  EXPECT_EQ(sixth.timescale, 6);
  // The least common multiple of 1000 and 600 is 3000, so this is 6000 minus 3000.
  const cm::Time second = cm::Time::subtract(cm::Time::make(2000, 1000), cm::Time::make(600, 600));
  EXPECT_EQ(second.value, 3000);  // one second
  EXPECT_EQ(second.timescale, 3000);
  // Timescales whose common multiple overflows: the finer one, rounded.
  const cm::Time wide = cm::Time::subtract(cm::Time::make(3, 2147483647), cm::Time::make(0, 2147483646));
  // Consecutive integers share no factor, so their common multiple is their product, far beyond a
  // 32-bit timescale.
  EXPECT_EQ(wide.timescale, 2147483647);
  EXPECT_EQ(wide.value, 3);
  EXPECT_FALSE(cm::Time::subtract(cm::Time::invalid(), cm::Time::make(1, 1)).isValid());
}

}  // namespace
