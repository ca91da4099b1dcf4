// How many peers a process holds: past its limit, the peer that never asked and came first goes,
// else the one that asked least recently, and never the newcomer.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/linux/xpc/PeerLimit.h"

namespace {

using vnp::xpc::PeerLimit;

class Peers {
 public:
  explicit Peers(std::size_t limit) : limit_(limit) {}
  void come(const std::string& name) {
    members_[name] = limit_.admit([this, name] {
      dropped_.push_back(name);
      members_.erase(name);  // a dropped peer closes at once
    });
  }
  void ask(const std::string& name) { members_.at(name).asked(); }
  void go(const std::string& name) { members_.erase(name); }
  std::vector<std::string> takeDropped() { return std::exchange(dropped_, {}); }
  const PeerLimit& limit() const { return limit_; }

 private:
  PeerLimit limit_;
  std::map<std::string, PeerLimit::Member> members_;
  std::vector<std::string> dropped_;
};

using Names = std::vector<std::string>;

TEST(PeerLimit, PastTheLimitTheSilentGoFirstInTheOrderTheyCameThenTheLeastRecentlyAsked) {
  Peers peers(3);
  peers.come("a");
  peers.come("b");
  peers.come("c");
  peers.ask("b");
  EXPECT_EQ(peers.takeDropped(), Names{});
  peers.come("d");
  EXPECT_EQ(peers.takeDropped(), Names{"a"}) << "silent, and first to come";
  peers.come("e");
  EXPECT_EQ(peers.takeDropped(), Names{"c"}) << "an asking peer is kept before silent ones";
  peers.ask("d");
  peers.ask("e");
  peers.ask("b");
  peers.come("f");
  EXPECT_EQ(peers.takeDropped(), Names{"d"}) << "the newcomer stays; d asked least recently";
  EXPECT_EQ(peers.limit().count(), 3u);

  // Peers that go make room again.
  peers.go("e");
  peers.go("f");
  peers.come("g");
  EXPECT_EQ(peers.takeDropped(), Names{});
  EXPECT_EQ(peers.limit().count(), 2u);
}

// A drop that does not end the peer at once still frees its place; the peer leaves later.
TEST(PeerLimit, APeerToldToGoNoLongerCounts) {
  PeerLimit limit(1);
  int told = 0;
  auto first = limit.admit([&] { ++told; });
  auto second = limit.admit([&] { ++told; });
  EXPECT_EQ(told, 1);
  EXPECT_EQ(limit.count(), 1u);
  first.asked();  // a late message of the leaving peer changes nothing
  auto third = limit.admit([&] { ++told; });
  EXPECT_EQ(told, 2) << "the second goes, told once";
  first = {};
  EXPECT_EQ(limit.count(), 1u);
}

TEST(PeerLimit, KeepsHalfTheDescriptorsForTheRestOfTheProcess) {
  EXPECT_EQ(PeerLimit::forDescriptorLimit(20000), PeerLimit::kPeerLimit);
  EXPECT_EQ(PeerLimit::forDescriptorLimit(1024), 512u);
  EXPECT_EQ(PeerLimit::forDescriptorLimit(1), 1u);
}

}  // namespace
