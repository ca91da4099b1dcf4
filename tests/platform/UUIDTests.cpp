/*
 * Round-trips identifiers through text and bytes: one set of strings must parse or be refused, and
 * freshly made ones must print, parse back to an equal value, and stay apart in both an ordered
 * and a hashed set.
 */
#include <gtest/gtest.h>

#include <set>
#include <unordered_set>

#include "vnp/fnd/UUID.h"

namespace {

namespace fnd = vnp::fnd;

TEST(UUID, ParsesOnlyTheCanonicalForm) {
  const char* canonical = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
  for (const char* text : {canonical, "e621e1f8-c36c-495a-93fc-0c247a3e6e5f", "e621E1F8-c36C-495a-93Fc-0C247A3E6E5f"}) {
    auto parsed = fnd::UUID::fromString(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(parsed->UUIDString(), canonical);
    EXPECT_EQ(parsed->bytes()[0], 0xE6);
    EXPECT_EQ(parsed->bytes()[15], 0x5F);
  }
  // Four of these are still 36 bytes long (shifted hyphen, plus sign, G, two-byte last character),
  // so a length check alone would let them through.
  for (const char* text : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
                           "E621E1F8-C36C-495A-93FC-0C247A3E6E5F0", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F ",
                           "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}", "E621E1F8-C36C-495A-93FC+0C247A3E6E5F",
                           "E621E1F-8C36C-495A-93FC-0C247A3E6E5F", "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",
                           "E621E1F8-C36C-495A-93FC-0C247A3E6E\xC3\xA9"}) {
    EXPECT_FALSE(fnd::UUID::fromString(text)) << text;
  }
}

TEST(UUID, FreshIdentifiersAreRandomVersionFourAndDistinct) {
  std::set<fnd::UUID> ordered;
  std::unordered_set<fnd::UUID> hashed;
  for (int i = 0; i < 100; ++i) {
    fnd::UUID uuid;
    // The high half of byte 6 is the version and the top two bits of byte 8 are the variant,
    // binary 10, so byte 8 lies in 0x80 to 0xBF.
    EXPECT_EQ(uuid.bytes()[6] >> 4, 4);
    EXPECT_EQ(uuid.bytes()[8] >> 6, 2);
    const auto text = uuid.UUIDString();
    EXPECT_EQ(text.size(), 36u);
    EXPECT_EQ(text.find_first_of("abcdef"), std::string::npos);
    EXPECT_EQ(fnd::UUID::fromString(text), uuid);
    ordered.insert(uuid);
    hashed.insert(uuid);
  }
  EXPECT_EQ(ordered.size(), 100u);
  EXPECT_EQ(hashed.size(), 100u);
}

}  // namespace
