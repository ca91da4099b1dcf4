// Serves the main queue from a thread of its own, as the front end's parked main thread does, for
// test programs whose main thread runs the tests.
#pragma once

#include <mutex>
#include <thread>

#include "vnp/dispatch/Queue.h"

namespace vn::testing {

inline void serveMainQueue() {
  static std::once_flag started;
  std::call_once(started, [] { std::thread([] { vnp::dispatch::dispatchMain(); }).detach(); });
}

}  // namespace vn::testing
