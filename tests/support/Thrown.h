// What a call raises, for tests of failures: `thrown<E>(call)` gives the error of type E the call
// raises and fails the test when it raises none; `thrownError(call)` gives whatever it raises;
// `raisesCancellation(call)` expects the async layer's cancellation.
//
//   auto error = thrown<IPCError>([&] { socket.read(); });
//   EXPECT_TRUE(std::holds_alternative<IPCError::Closed>(error.value()));
//   EXPECT_TRUE(raisesCancellation([&] { runTask(handle.value()); }));
#pragma once

#include <cxxabi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "VnControlCore/Async/Task.h"
#include "VnControlCore/Errors/Error.h"

namespace vn::testing {

template <class E>
std::string typeName() {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(typeid(E).name(), nullptr, nullptr, &status),
                                                   &std::free);
  return status == 0 ? name.get() : typeid(E).name();
}

// The exception the call raises; null when it returns.
template <class F>
std::exception_ptr thrownError(F&& call) {
  try {
    call();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// The error of type E the call raises. A call that returns, or raises something else, ends the
// test with a failure that names what happened.
template <class E, class F>
E thrown(F&& call) {
  std::exception_ptr error = thrownError(call);
  if (!error) throw std::logic_error("expected " + typeName<E>() + ", but the call returned");
  try {
    std::rethrow_exception(error);
  } catch (const E& expected) {
    return expected;
  } catch (...) {
    throw std::logic_error("expected " + typeName<E>() + ", but the call raised: " + errorText(error));
  }
}

// Use as EXPECT_TRUE(raisesCancellation(call)).
template <class F>
::testing::AssertionResult raisesCancellation(F&& call) {
  std::exception_ptr error = thrownError(call);
  if (!error) return ::testing::AssertionFailure() << "the call returned instead of being cancelled";
  if (!isCancellation(error)) return ::testing::AssertionFailure() << "the call raised: " << errorText(error);
  return ::testing::AssertionSuccess();
}

}  // namespace vn::testing
