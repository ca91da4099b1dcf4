// The entry point of every test program: the tests run as they would under gtest's own, and a test
// that leaves a process running fails, the process named and killed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "tests/support/LeftoverProcesses.h"
#include "tests/support/Sanitized.h"

namespace {

// What a test ended may take a moment to go, much longer under a sanitizer on a loaded machine.
constexpr std::chrono::seconds kGrace(vn::testing::kSanitized ? 30 : 10);

std::chrono::milliseconds grace() {
  const char* text = std::getenv(vn::testing::LeftoverProcesses::kGraceVariable);
  if (text == nullptr) return kGrace;
  char* end = nullptr;
  const long milliseconds = std::strtol(text, &end, 10);
  return *text != '\0' && *end == '\0' && milliseconds > 0 ? std::chrono::milliseconds(milliseconds) : kGrace;
}

class LeftoverProcessListener : public ::testing::EmptyTestEventListener {
 public:
  explicit LeftoverProcessListener(std::chrono::milliseconds grace) : grace_(grace) {}

  void OnTestStart(const ::testing::TestInfo&) override { processes_.begin(); }
  void OnTestEnd(const ::testing::TestInfo&) override {
    for (const auto& leftover : processes_.endAndKill(grace_))
      ADD_FAILURE() << "the test left a process running (now killed): pid " << leftover.pid << ", " << leftover.command;
  }

 private:
  std::chrono::milliseconds grace_;
  vn::testing::LeftoverProcesses processes_;
};

}  // namespace

int main(int argc, char** argv) {
  vn::testing::LeftoverProcesses::markThisProgram();
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new LeftoverProcessListener(grace()));
  return RUN_ALL_TESTS();
}
