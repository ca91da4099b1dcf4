// The IPC error a call raises; a call that raises none fails the test.
#pragma once

#include <gtest/gtest.h>

#include "SimulatorIPC/IPCError.h"

namespace vn::testing {

template <class F>
IPCError ipcFailure(F&& f) {
  try {
    f();
  } catch (const IPCError& error) {
    return error;
  }
  ADD_FAILURE() << "no IPC error";
  return IPCError::closed();
}

}  // namespace vn::testing
