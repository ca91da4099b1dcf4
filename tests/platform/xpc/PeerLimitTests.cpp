// How many peers a process holds: past its limit, a peer goes from the client process holding the
// most, the one of its that never asked and came first, else the one that asked least recently,
// and never the newcomer.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/linux/xpc/PeerLimit.h"

namespace {

using vnp::xpc::PeerLimit;
using Names = std::vector<std::string>;

class Peers {
 public:
  explicit Peers(std::size_t limit) : limit_(limit) {}
  void come(const std::string& name, pid_t client) {
    members_[name] = limit_.admit(client, [this, name] {
      dropped_.push_back(name);
      members_.erase(name);  // a dropped peer closes at once
    });
  }
  void ask(const std::string& name) { members_.at(name).asked(); }
  void go(const std::string& name) { members_.erase(name); }
  Names takeDropped() { return std::exchange(dropped_, {}); }
  const PeerLimit& limit() const { return limit_; }

 private:
  PeerLimit limit_;
  std::map<std::string, PeerLimit::Member> members_;
  Names dropped_;
};

struct Step {
  enum class Act { come, ask, go } act;
  std::string peer;
  pid_t client = 0;
  Names dropped = {};  // told to go as this step is taken
};

Step come(std::string peer, pid_t client, Names dropped = {}) {
  return {Step::Act::come, std::move(peer), client, std::move(dropped)};
}
Step ask(std::string peer) { return {Step::Act::ask, std::move(peer)}; }
Step go(std::string peer) { return {Step::Act::go, std::move(peer)}; }

TEST(PeerLimit, PastTheLimitAPeerOfTheProcessHoldingTheMostGoesSilentFirstThenLeastRecentlyAsked) {
  struct Case {
    const char* name;
    std::size_t limit;
    std::vector<Step> steps;
    std::size_t held;  // at the end
  } cases[] = {
      {"one process: its silent go in the order they came, then its least recently asked",
       3,
       {come("a", 1), come("b", 1), come("c", 1), ask("b"), come("d", 1, {"a"}), come("e", 1, {"c"}), ask("d"),
        ask("e"), ask("b"), come("f", 1, {"d"}), go("e"), go("f"), come("g", 1)},
       2},
      {"a process that floods gives way, however recently it asked",
       3,
       {come("a", 1), ask("a"), come("x", 2), ask("x"), come("y", 2), ask("y"), come("z", 2, {"x"}), ask("z"),
        come("w", 2, {"y"})},
       3},
      {"the flooder's silent go before its asked, and another's silent peer stays",
       3,
       {come("v", 1), come("x", 2), ask("x"), come("y", 2), come("z", 2, {"y"}), come("w", 2, {"z"})},
       3},
      {"the newcomer counts with its process", 2, {come("a", 1), come("b", 2), come("c", 2, {"b"})}, 2},
      {"a process that holds only the newcomer keeps it",
       2,
       {come("a", 1), ask("a"), come("b", 1), come("c", 2, {"b"}), come("d", 3, {"c"})},
       2},
      {"between processes holding as many, the peer goes that would go first were they one",
       3,
       {come("a", 1), come("b", 2), come("c", 3), ask("b"), ask("a"), come("d", 4, {"c"}), ask("d"),
        come("e", 5, {"b"}), come("f", 6, {"e"})},
       3},
      {"the newcomer's process ranks by its next to go, not by the newcomer",
       3,
       {come("q1", 1), ask("q1"), come("p1", 2), ask("p1"), come("q2", 1), ask("q2"), come("p2", 2, {"q1"})},
       3},
      {"a process whose peers all went counts only its new ones",
       3,
       {come("a", 1), come("b", 1), come("c", 2), go("a"), go("b"), come("d", 1), come("e", 2), come("f", 1, {"c"})},
       3},
  };
  for (const auto& c : cases) {
    Peers peers(c.limit);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      switch (step.act) {
        case Step::Act::come:
          peers.come(step.peer, step.client);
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
}

// The rule read plainly, over every peer at each step, agrees with the limit's own bookkeeping
// through many peers coming, asking and going.
TEST(PeerLimit, AgreesWithTheRuleReadPlainlyOverRandomSteps) {
  struct Plain {
    std::string name;
    pid_t client;
    bool asked;
    int since;
  };
  std::mt19937 random(7);
  for (std::size_t limit : {1u, 2u, 5u, 16u}) {
    Peers peers(limit);
    std::vector<Plain> plain;
    int clock = 0;
    for (int i = 0; i < 4000; ++i) {
      const unsigned choice = random() % 10;
      if (choice < 5 || plain.empty()) {
        const std::string name = "p" + std::to_string(i);
        const pid_t client = static_cast<pid_t>(random() % 4 == 0 ? 1 : 2 + random() % 6);
        plain.push_back({name, client, false, ++clock});
        Names expected;
        if (plain.size() > limit) {
          std::map<pid_t, std::size_t> held;
          for (const auto& peer : plain) ++held[peer.client];
          // The newcomer is the last; it never goes.
          const auto victim = std::min_element(plain.begin(), plain.end() - 1, [&](const Plain& x, const Plain& y) {
            if (held[x.client] != held[y.client]) return held[x.client] > held[y.client];
            if (x.asked != y.asked) return !x.asked;
            return x.since < y.since;
          });
          if (victim != plain.end() - 1) {
            expected.push_back(victim->name);
            plain.erase(victim);
          }
        }
        peers.come(name, client);
        ASSERT_EQ(peers.takeDropped(), expected) << "limit " << limit << ", step " << i;
      } else {
        const std::size_t at = random() % plain.size();
        if (choice < 8) {
          peers.ask(plain[at].name);
          plain[at].asked = true;
          plain[at].since = ++clock;
        } else {
          peers.go(plain[at].name);
          plain.erase(plain.begin() + static_cast<std::ptrdiff_t>(at));
        }
      }
      ASSERT_EQ(peers.limit().count(), plain.size());
    }
  }
}

// A drop that does not end the peer at once still frees its place; the peer leaves later.
TEST(PeerLimit, APeerToldToGoNoLongerCounts) {
  PeerLimit limit(1);
  int told = 0;
  auto first = limit.admit(1, [&] { ++told; });
  auto second = limit.admit(1, [&] { ++told; });
  EXPECT_EQ(told, 1);
  EXPECT_EQ(limit.count(), 1u);
  first.asked();  // a late message of the leaving peer changes nothing
  auto third = limit.admit(2, [&] { ++told; });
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
