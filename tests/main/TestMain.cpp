// The entry point of every test program: the tests run as they would under gtest's own, and a test
// that leaves a process running fails, the process named and killed.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/LeftoverProcesses.h"
#include "tests/support/Sanitized.h"
#include "tests/support/SanitizerSymbolizer.h"

namespace {

// What a test ended may take a moment to go, much longer under a sanitizer on a loaded machine.
constexpr std::chrono::seconds kGrace(vn::testing::kSanitized ? 30 : 10);

class LeftoverProcessListener : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override { processes_.begin(); }
  void OnTestEnd(const ::testing::TestInfo&) override {
    for (const auto& leftover : processes_.endAndKill(kGrace))
      ADD_FAILURE() << "the test left a process running (now killed): pid " << leftover.pid << ", " << leftover.command;
  }

 private:
  vn::testing::LeftoverProcesses processes_;
};

}  // namespace

int main(int argc, char** argv) {
  vn::testing::LeftoverProcesses::markThisProgram();
  // The sanitizer's symbolizer, once started, runs beside the program to its end: it is started
  // before any test, not held against the first that needs it.
  vn::testing::startSanitizerSymbolizer();
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new LeftoverProcessListener);
  return RUN_ALL_TESTS();
}
