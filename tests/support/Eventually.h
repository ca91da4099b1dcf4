#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace vn::testing {

// Polls until the condition holds or the limit passes (one last look then); for what another
// process or thread brings about in its own time. The default is long: what holds comes at once on an
// idle machine, and a sanitized process on two loaded cores may take many seconds.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

}  // namespace vn::testing
