/*
 * Checks how waiting on a target's state and caching its command objects behave, with a fake
 * target in place of a real one. The waiting tests run TargetResolveState and
 * TargetResolveLeavesState to completion against the fake, whose state and read counter are shared
 * with the test body, so the counter shows how often the wait looked. The cache tests drive a
 * TargetCommandCache through resolve and registerAs, with the requested pointer type as the key,
 * and tell the objects apart by pointer identity or serial number.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <thread>

#include "VnControlCore/Async/PollDeadline.h"
#include "VnControlCore/Management/Target.h"
#include "VnControlCore/Management/TargetCommandCache.h"
#include "VnControlCore/Management/TargetResolveState.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/RunTask.h"
#include "tests/support/Thrown.h"

namespace {

using vn::testing::thrown;
using namespace vn;
using vn::testing::runTask;

// A target whose state a test sets, or that boots on a given read of its state; everything else
// it is never asked for.
class StateTarget final : public Target {
 public:
  // Mutable because state() is const yet counts its calls and may move the target to booted;
  // atomic so that a read from another thread stays well defined.
  mutable std::atomic<TargetState> current{TargetState::shutdown};
  mutable std::atomic<int> reads{0};
  // Counted from one, because state() compares it with the already incremented counter. The
  // default 0 therefore matches no read, and the state stays as the test set it.
  int bootsOnRead = 0;

  std::string uniqueIdentifier() const override { return "T1"; }
  std::string udid() const override { return "T1"; }
  std::string name() const override { return "Test Phone"; }
  DeviceType deviceType() const override { return {DeviceModel{"Test Phone"}, ProductFamily::iPhone}; }
  std::vector<Architecture> architectures() const override { return {}; }
  OSVersion osVersion() const override { return OSVersion::generic("iOS 18.2"); }
  vnp::cf::Dict extendedInformation() const override { return {}; }
  TargetType targetType() const override { return TargetType::simulator; }
  TargetState state() const override {
    // The store comes before the load, so the matching read itself already reports booted. With
    // bootsOnRead at 3, reads one and two return the old state and read three returns booted.
    if (++reads == bootsOnRead) current = TargetState::booted;
    return current.load();
  }

  std::shared_ptr<ApplicationCommands> application() override { return nullptr; }
  std::shared_ptr<CrashLogCommands> crashLog() override { return nullptr; }
  std::shared_ptr<DebugServerCommands> debugServer() override { return nullptr; }
  std::shared_ptr<FileCommands> file() override { return nullptr; }
  std::shared_ptr<LifecycleCommands> lifecycle() override { return nullptr; }
  std::shared_ptr<LocationCommands> location() override { return nullptr; }
  std::shared_ptr<LogCommands> log() override { return nullptr; }
  std::shared_ptr<PowerCommands> power() override { return nullptr; }
  std::shared_ptr<ScreenshotCommands> screenshot() override { return nullptr; }
  std::shared_ptr<XCTraceRecordCommands> xctraceRecord() override { return nullptr; }
  Task<void> erase() override { co_return; }
  Logger logger() const override { return logger_; }
  std::optional<std::string> customDeviceSetPath() const override { return std::nullopt; }
  TemporaryDirectory temporaryDirectory() override { throw std::logic_error("not used"); }
  std::string auxillaryDirectory() const override { return "/tmp"; }
  Task<std::string> runtimeRootDirectory() override { co_return "/"; }
  Task<std::string> platformRootDirectory() override { co_return "/"; }
  std::optional<TargetScreenInfo> screenInfo() const override { return std::nullopt; }
  vnp::dispatch::Queue workQueue() const override { return work_; }
  vnp::dispatch::Queue asyncQueue() const override { return work_; }
  bool requiresBundlesToBeSigned() const override { return false; }
  std::map<std::string, std::string> replacementMapping() const override { return {}; }
  std::map<std::string, std::string> environmentAdditions() const override { return {}; }

 private:
  Logger logger_ = std::make_shared<vn::testing::RecordingLogger>();
  vnp::dispatch::Queue work_{"com.quorvel.vncontrolcore.tests.target"};
};

TEST(TargetResolveState, AStateAlreadyReachedNeedsNoWait) {
  auto target = std::make_shared<StateTarget>();
  target->current = TargetState::booted;
  // A deadline that has passed at once still allows the first check.
  const PollDeadline passed{0, "boot"};
  // The state is fixed at booted, so both waits are satisfied by their first look: it equals
  // booted, and it differs from shutdown. Only the third wait has an unmet condition and runs into
  // the deadline.
  EXPECT_NO_THROW(runTask(TargetResolveState(target, TargetState::booted, passed)));
  EXPECT_NO_THROW(runTask(TargetResolveLeavesState(target, TargetState::shutdown, passed)));
  EXPECT_THROW(runTask(TargetResolveState(target, TargetState::shutdown, passed)), PollTimeoutError);
}

TEST(TargetResolveState, FollowsTheTargetAndGivesUpAtTheDeadline) {
  auto target = std::make_shared<StateTarget>();
  target->current = TargetState::booting;
  target->bootsOnRead = 3;
  // With no deadline given, the third read is what ends this wait. A count of exactly 3 also shows
  // that the state is not read again once it matches.
  runTask(TargetResolveState(target, TargetState::booted, std::nullopt));
  EXPECT_EQ(target->reads.load(), 3);

  {
    // The counter is already past bootsOnRead, so the target stays booted and can only time out.
    // The error hands back its deadline, whose label names the wait that failed.
    auto error = thrown<PollTimeoutError>([&] {
      runTask(TargetResolveLeavesState(target, TargetState::booted, PollDeadline{1, "shutdown"}));
    });
    EXPECT_EQ(error.deadline().waitingFor, "shutdown");
  }
}

TEST(Target, DetailsAreUnsupportedUnlessTheTargetSaysMore) {
  StateTarget target;
  auto details = runTask(target.details({TargetDetailKey::displays}));
  // An empty optional means the key was not requested, while Unsupported means it was requested
  // and the target has no answer.
  EXPECT_FALSE(details.diagnostics);
  ASSERT_TRUE(details.displays);
  EXPECT_TRUE(std::holds_alternative<TargetDetail<std::vector<TargetDisplayDescription>>::Unsupported>(
      details.displays->value()));
}

struct Commands {
  int serial;
};
// Same layout as Commands on purpose: only the type can keep the two cache slots apart.
struct OtherCommands {
  int serial;
};

TEST(TargetCommandCache, BuildsEachTypeOnceEvenUnderConcurrentCalls) {
  TargetCommandCache cache;
  std::atomic<int> builds{0};
  constexpr int kCallers = 8;
  // Holds every caller until the eighth arrives, so that the resolve calls overlap. The count must
  // equal the number of threads, or arrive_and_wait would block for good.
  std::latch start(kCallers);
  std::vector<std::shared_ptr<Commands>> seen(kCallers);
  std::vector<std::thread> callers;
  for (int index = 0; index < kCallers; ++index) {
    // The index is captured by value because the loop goes on changing it. Each thread writes its
    // own element of a vector sized beforehand, so these writes need no lock.
    callers.emplace_back([&, index] {
      start.arrive_and_wait();
      seen[index] =
          cache.resolve<std::shared_ptr<Commands>>([&] { return std::make_shared<Commands>(Commands{++builds}); });
    });
  }
  // Joining first makes the writes to seen visible here and ends all use of the captured locals.
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(builds.load(), 1);
  for (const auto& object : seen) EXPECT_EQ(object, seen.front());

  // Another type has a slot of its own.
  auto other =
      cache.resolve<std::shared_ptr<OtherCommands>>([] { return std::make_shared<OtherCommands>(OtherCommands{7}); });
  EXPECT_EQ(other->serial, 7);
  // This factory throws if it runs, so getting the first object back proves that the filled slot
  // was used.
  EXPECT_EQ(cache.resolve<std::shared_ptr<Commands>>(
                []() -> std::shared_ptr<Commands> { throw std::logic_error("built again"); }),
            seen.front());
}

TEST(TargetCommandCache, AFailedBuildIsRetriedAndRegisteringReplaces) {
  TargetCommandCache cache;
  // The factory's exception reaches the caller and leaves the slot empty, so the next resolve runs
  // its own factory.
  EXPECT_THROW(
      cache.resolve<std::shared_ptr<Commands>>([]() -> std::shared_ptr<Commands> { throw std::runtime_error("no"); }),
      std::runtime_error);
  auto built = cache.resolve<std::shared_ptr<Commands>>([] { return std::make_shared<Commands>(Commands{1}); });
  EXPECT_EQ(built->serial, 1);

  auto replacement = std::make_shared<Commands>(Commands{2});
  // Registering overwrites a slot that is already filled: the next resolve yields serial 2,
  // neither the earlier 1 nor a newly built 3.
  cache.registerAs<std::shared_ptr<Commands>>(replacement);
  EXPECT_EQ(cache.resolve<std::shared_ptr<Commands>>([] { return std::make_shared<Commands>(Commands{3}); }),
            replacement);
}

}  // namespace
