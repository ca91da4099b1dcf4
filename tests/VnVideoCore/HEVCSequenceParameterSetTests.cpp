/*
 * Parses each shorter prefix of one HEVC parameter set and compares the result with the parse of
 * the whole. A prefix may be refused, but one that parses has to give the same profile, tier,
 * level and bit depths, and prefixes up to 14 bytes must be refused.
 */
#include <gtest/gtest.h>

#include "VnVideoCore/Writers/HEVCSequenceParameterSet.h"
#include "tests/VnVideoCore/ParameterSetFixtures.h"

namespace {

using namespace vn;
using namespace vn::testing;

// Cut anywhere, the parameter set gives what the whole one gives, or nothing.
TEST(HEVCSequenceParameterSetTests, ACutSetGivesTheWholeSetsFieldsOrNone) {
  const auto whole = HEVCSequenceParameterSet::parse(kHEVCSPS);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->chromaFormat, 1u);
  for (std::size_t length = 0; length < kHEVCSPS.size(); ++length) {
    SCOPED_TRACE(length);
    const auto cut = HEVCSequenceParameterSet::parse(ByteView(kHEVCSPS.data(), length));
    if (cut) {
      EXPECT_EQ(cut->profileTierLevel, whole->profileTierLevel);
      EXPECT_EQ(cut->bitDepthLumaMinus8, whole->bitDepthLumaMinus8);
      EXPECT_EQ(cut->bitDepthChromaMinus8, whole->bitDepthChromaMinus8);
    }
    if (length <= 14) EXPECT_FALSE(cut);
  }
}

}  // namespace
