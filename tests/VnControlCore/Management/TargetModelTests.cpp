/*
 * Pins down the raw values and texts of the enums that describe a target, and the small value
 * types beside them. The state table is checked in both directions, from number or text to enum
 * and back to text, so a renumbered or renamed state fails. Further tests cover descriptions, the
 * widening of architecture sets and the reply for unsupported details.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "VnControlCore/Configuration/TargetConfiguration.h"
#include "VnControlCore/Management/DeviceType.h"
#include "VnControlCore/Management/ProductFamily.h"
#include "VnControlCore/Management/TargetDetails.h"
#include "VnControlCore/Management/TargetScreenInfo.h"
#include "VnControlCore/Management/TargetState.h"
#include "VnControlCore/Management/TargetType.h"

namespace {

using namespace vn;

TEST(TargetModelTests, StatesAndTheirDisplayNames) {
  // Each state has two texts: the raw value of its TargetStateString, such as "Shutting Down", and
  // its displayName, such as "shuttingDown". They are not interchangeable when parsing.
  const std::tuple<std::uint64_t, TargetState, const char*, const char*> rows[] = {
      {0, TargetState::creating, "Creating", "creating"},
      {1, TargetState::shutdown, "Shutdown", "shutdown"},
      {2, TargetState::booting, "Booting", "booting"},
      {3, TargetState::booted, "Booted", "booted"},
      {4, TargetState::shuttingDown, "Shutting Down", "shuttingDown"},
      {5, TargetState::DFU, "DFU", "DFU"},
      {6, TargetState::recovery, "Recovery", "recovery"},
      {7, TargetState::restoreOS, "RestoreOS", "restoreOS"},
      {99, TargetState::unknown, "Unknown", "unknown"},
  };
  for (const auto& [raw, state, name, caseName] : rows) {
    EXPECT_EQ(targetStateFromRawValue(raw), state) << raw;
    EXPECT_EQ(rawValue(stateString(state)), name);
    EXPECT_EQ(fromRawValue<TargetStateString>(name), stateString(state)) << name;
    EXPECT_EQ(displayName(state), caseName);
  }
  // 8 follows the last consecutive value and 100 follows 99. An unlisted number gives nullopt, not
  // TargetState::unknown, which has the raw value 99 of its own.
  EXPECT_EQ(targetStateFromRawValue(8), std::nullopt);
  EXPECT_EQ(targetStateFromRawValue(100), std::nullopt);
  // Matching is case-sensitive: "booted" is the displayName, while the raw value is "Booted".
  EXPECT_EQ(fromRawValue<TargetStateString>("booted"), std::nullopt);
  EXPECT_EQ(fromRawValue<TargetStateString>("Shutting Down"), TargetStateString::shuttingDown);
  EXPECT_EQ(fromRawValue<TargetStateString>(""), std::nullopt);
}

TEST(TargetModelTests, TypesAndFamilies) {
  EXPECT_EQ(targetTypeFromRawValue(4), TargetType::localMac);
  // 3 and 5 lie on either side of localMac and belong to no type, so the lookup must not round or
  // clamp.
  EXPECT_EQ(targetTypeFromRawValue(3), std::nullopt);
  EXPECT_EQ(targetTypeFromRawValue(5), std::nullopt);
  EXPECT_EQ(displayName(TargetType::none), "Unknown");
  EXPECT_EQ(displayName(TargetType::localMac), "Mac");

  EXPECT_EQ(productFamilyFromRawValue(3), ProductFamily::appleTV);
  EXPECT_EQ(productFamilyFromRawValue(6), std::nullopt);
  EXPECT_EQ(displayName(ProductFamily::appleTV), "tv");
  EXPECT_EQ(displayName(ProductFamily::appleWatch), "watch");
  EXPECT_EQ(displayName(ProductFamily::iPhone), "iphone");
}

TEST(TargetModelTests, Descriptions) {
  EXPECT_EQ(DeviceType::generic("iPhone 15").description(), "Model 'iPhone 15'");
  EXPECT_EQ(DeviceType::generic("iPhone 15").family, ProductFamily::unknown);
  // The scale is printed with six decimals, so 3 becomes 3.000000.
  EXPECT_EQ((TargetScreenInfo{1179, 2556, 3}.description()), "Screen Pixels 1179,2556 | Scale 3.000000X");
  EXPECT_EQ((TargetScreenInfo{1, 2, 0.5f}.description()), "Screen Pixels 1,2 | Scale 0.500000X");
}

TEST(TargetModelTests, CompatibleArchitectures) {
  using A = Architecture;
  EXPECT_TRUE(TargetConfiguration::baseArchsToCompatibleArch({A::x86_64()}).empty());
  // arm64 brings in armv7s and armv7, so naming armv7 as well adds nothing. arm64e widens to the
  // same three plus itself, while i386 and x86_64 contribute no entry.
  EXPECT_EQ(TargetConfiguration::baseArchsToCompatibleArch({A::arm64(), A::armv7()}),
            (std::set<A>{A::arm64(), A::armv7s(), A::armv7()}));
  EXPECT_EQ(TargetConfiguration::baseArchsToCompatibleArch({A::arm64e(), A::i386()}),
            (std::set<A>{A::arm64e(), A::arm64(), A::armv7s(), A::armv7()}));
  EXPECT_EQ(TargetConfiguration::baseArchsToCompatibleArch({}), std::set<A>{});
  // An architecture built from the text "arm64" must equal the named one and hash alike, or the
  // set would hold two.
  std::unordered_set<A> hashed{A::arm64(), A{"arm64"}};
  EXPECT_EQ(hashed.size(), 1u);
}

TEST(TargetModelTests, UnsupportedDetailsAnswerOnlyRequestedKeys) {
  auto none = TargetDetails::unsupported({});
  EXPECT_FALSE(none.diagnostics);
  EXPECT_FALSE(none.displays);

  auto displays = TargetDetails::unsupported({TargetDetailKey::displays});
  EXPECT_FALSE(displays.diagnostics);
  ASSERT_TRUE(displays.displays);
  EXPECT_TRUE(std::holds_alternative<TargetDetail<std::vector<TargetDisplayDescription>>::Unsupported>(
      displays.displays->value()));
}

}  // namespace
