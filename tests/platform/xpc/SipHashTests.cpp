#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/linux/xpc/SipHash.h"

namespace {

using vnp::xpc::SipHash;

TEST(SipHashTests, MatchesTheAlgorithmsPublishedValues) {
  // Key 00 01 .. 0f; messages 00 01 .. of each length.
  const SipHash hash({0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull});
  std::string message;
  for (int i = 0; i < 15; ++i) message += static_cast<char>(i);
  const struct {
    std::size_t length;
    std::uint64_t expected;
  } cases[] = {{0, 0x726fdb47dd0e0e31ull}, {1, 0x74f839c593dc67fdull}, {15, 0xa129ca6149be45e5ull}};
  for (const auto& c : cases) EXPECT_EQ(hash(std::string_view(message).substr(0, c.length)), c.expected) << c.length;
}

TEST(SipHashTests, KeysAimedAtAnUnkeyedHashSpreadUnderTheProcessKey) {
  // Keys that all fall in the first 64th of a 2^18-slot table under the standard library's fixed
  // hash, as a peer can choose them; under the process's key about a 64th of them land there.
  constexpr std::size_t kSlots = std::size_t{1} << 18;
  constexpr std::size_t kAimed = 4096;
  std::vector<std::string> keys;
  for (std::size_t i = 0; keys.size() < kAimed; ++i) {
    std::string key = "k" + std::to_string(i);
    if ((std::hash<std::string_view>{}(key) & (kSlots - 1)) < kSlots / 64) keys.push_back(std::move(key));
  }
  std::size_t landed = 0;
  for (const auto& key : keys) landed += (SipHash::ofProcess()(key) & (kSlots - 1)) < kSlots / 64;
  EXPECT_LT(landed, kAimed / 16) << "of " << kAimed << " keys";
}

}  // namespace
