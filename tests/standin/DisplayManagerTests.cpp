/*
 * Checks that DisplayManager merges quick input changes into few frames and still draws the last
 * one. Touches reach InputState, whose callback tells the manager that something changed, and the
 * frame counter in the manager's dump shows how many frames came of it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "standin/runtime/DisplayModel.h"
#include "standin/runtime/display/DisplayManager.h"
#include "standin/runtime/input/InputState.h"

namespace {

using namespace vnsim::runtime;
using namespace std::chrono_literals;

std::uint64_t framesDrawn(const DisplayManager& manager) {
  return manager.dump()["surfaces"][0]["frameCounter"].get<std::uint64_t>();
}

TEST(DisplayManagerTests, ChangesFasterThanThePanelRefreshesAreDrawnTogether) {
  auto model = std::make_shared<DisplayModel>("display-manager-test", DisplayModel::MainScreen{640, 1136, 2}, true,
                                              vnp::dispatch::Queue("test.display-model"));
  InputState input;
  DisplayManager manager(model, &input, 1, /*idleFps=*/0);
  input.setOnChange([&manager] { manager.changed(); });
  manager.start();
  // This frame is drawn before the baseline is read, so the count covers just the moves.
  manager.renderNow();
  const std::uint64_t before = framesDrawn(manager);

  // A finger moved every half millisecond, far faster than a panel shows frames.
  const auto start = std::chrono::steady_clock::now();
  for (int move = 0; move < 100; ++move) {
    input.touch(move == 0 ? ContactPhase::start : ContactPhase::position, {100.0 + move, 200}, std::nullopt);
    std::this_thread::sleep_for(500us);
  }
  // Taken before the pause below, which thus adds nothing to the allowance. A hundred moves last
  // at least 50 ms, about 3 refreshes at 60 a second, so about 5 frames may be drawn, not 100.
  const double refreshes = (std::chrono::steady_clock::now() - start) / std::chrono::nanoseconds(1'000'000'000 / 60);
  // The last change is drawn too, a refresh after the one before it.
  std::this_thread::sleep_for(100ms);
  manager.stop();
  const std::uint64_t drawn = framesDrawn(manager) - before;
  EXPECT_GE(drawn, 1u);
  EXPECT_LE(static_cast<double>(drawn), refreshes + 2) << "one frame per refresh at most";
}

}  // namespace
