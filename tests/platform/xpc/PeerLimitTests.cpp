// How many peers a process holds: at the limit a newcomer takes the place of the silent peer that
// came first, or is refused when every peer held has asked; who made a peer never counts.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/xpc/PeerLimit.h"
#include "platform/linux/xpc/Socket.h"

namespace {

using vnp::xpc::PeerLimit;
using vnp::xpc::seqpacket::ioThread;
using Names = std::vector<std::string>;

// The limit is the I/O thread's to keep, so the steps run there, as its listeners' do.
void limitOnIOThread(const std::function<void()>& steps) { vnp::xpc::seqpacket::ioQueue().sync(steps); }

class Peers {
 public:
  explicit Peers(std::size_t limit) : limit_(limit) {}
  ~Peers() {
    ioThread.assertHeld();
    members_.clear();
  }
  // False when the newcomer was refused.
  bool come(const std::string& name) VN_REQUIRES(ioThread) {
    auto member = limit_.admit([this, name] {
      ioThread.assertHeld();
      dropped_.push_back(name);
      members_.erase(name);  // a dropped peer closes at once
    });
    if (!member) return false;
    members_.emplace(name, std::move(*member));
    return true;
  }
  void ask(const std::string& name) VN_REQUIRES(ioThread) { members_.at(name).asked(); }
  void go(const std::string& name) VN_REQUIRES(ioThread) { members_.erase(name); }
  Names takeDropped() { return std::exchange(dropped_, {}); }
  const PeerLimit& limit() const { return limit_; }

 private:
  PeerLimit limit_;
  std::map<std::string, PeerLimit::Member> members_;
  Names dropped_;
};

struct Step {
  enum class Act { come, refused, ask, go } act;
  std::string peer;
  Names dropped = {};  // told to go as this step is taken
};

Step come(std::string peer, Names dropped = {}) { return {Step::Act::come, std::move(peer), std::move(dropped)}; }
Step refused(std::string peer) { return {Step::Act::refused, std::move(peer)}; }
Step ask(std::string peer) { return {Step::Act::ask, std::move(peer)}; }
Step go(std::string peer) { return {Step::Act::go, std::move(peer)}; }

TEST(PeerLimit, ANewcomerTakesTheFirstSilentPeersPlaceAndIsRefusedWhenEveryPeerAsked) {
  struct Case {
    const char* name;
    std::size_t limit;
    std::vector<Step> steps;
    std::size_t held;  // at the end
  } cases[] = {
      {"the silent go in the order they came", 2, {come("a"), come("b"), come("c", {"a"}), come("d", {"b"})}, 2},
      {"a peer that asked keeps its place however many silent come after it",
       3,
       {come("tool"), ask("tool"), come("x"), come("y"), come("z", {"x"}), come("w", {"y"}), come("v", {"z"})},
       3},
      {"a peer that asked keeps its place however long ago it asked",
       2,
       {come("a"), ask("a"), come("b"), ask("b"), refused("c"), ask("b"), refused("d")},
       2},
      {"the silent go first, then newcomers are refused",
       3,
       {come("a"), ask("a"), come("b"), come("c"), ask("c"), come("d", {"b"}), come("e", {"d"}), ask("e"),
        refused("f")},
       3},
      {"a silent peer that came later than one that asked goes first",
       2,
       {come("a"), come("b"), ask("a"), come("c", {"b"})},
       2},
      {"a peer that went frees its place", 2, {come("a"), ask("a"), come("b"), ask("b"), go("a"), come("c")}, 2},
      {"a refused newcomer costs no one their place",
       1,
       {come("a"), ask("a"), refused("b"), refused("c"), go("a"), come("d"), come("e", {"d"})},
       1},
  };
  limitOnIOThread([&] {
    ioThread.assertHeld();
    for (const auto& c : cases) {
      Peers peers(c.limit);
      for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        switch (step.act) {
          case Step::Act::come:
            EXPECT_TRUE(peers.come(step.peer)) << c.name << ", step " << i << " (" << step.peer << ")";
            break;
          case Step::Act::refused:
            EXPECT_FALSE(peers.come(step.peer)) << c.name << ", step " << i << " (" << step.peer << ")";
            break;
          case Step::Act::ask:
            peers.ask(step.peer);
            break;
          case Step::Act::go:
            peers.go(step.peer);
            break;
        }
        EXPECT_EQ(peers.takeDropped(), step.dropped) << c.name << ", step " << i << " (" << step.peer << ")";
      }
      EXPECT_EQ(peers.limit().count(), c.held) << c.name;
    }
  });
}

// A drop that does not end the peer at once still frees its place; the peer leaves later.
TEST(PeerLimit, APeerToldToGoNoLongerCounts) {
  limitOnIOThread([] {
    ioThread.assertHeld();
    PeerLimit limit(1);
    int told = 0;
    auto first = limit.admit([&] { ++told; });
    auto second = limit.admit([&] { ++told; });
    EXPECT_EQ(told, 1);
    EXPECT_EQ(limit.count(), 1u);
    first->asked();  // a late message of the leaving peer changes nothing
    auto third = limit.admit([&] { ++told; });
    EXPECT_EQ(told, 2) << "the second goes, told once";
    first = std::nullopt;
    EXPECT_EQ(limit.count(), 1u);
    second = std::nullopt;
    third = std::nullopt;
    EXPECT_EQ(limit.count(), 0u);
  });
}

TEST(PeerLimit, KeepsHalfTheDescriptorsForTheRestOfTheProcess) {
  EXPECT_EQ(PeerLimit::forDescriptorLimit(20000), PeerLimit::kPeerLimit);
  EXPECT_EQ(PeerLimit::forDescriptorLimit(1024), 512u);
  EXPECT_EQ(PeerLimit::forDescriptorLimit(1), 1u);
}

}  // namespace
