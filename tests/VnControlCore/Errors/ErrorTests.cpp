#include <gtest/gtest.h>

#include <stdexcept>

#include "VnControlCore/Errors/Error.h"
#include "vnp/fnd/Error.h"

namespace {

TEST(ErrorTests, PlatformErrorDefaultTextNamesDomainAndCode) {
  vnp::fnd::Error error("com.example.Domain", 7);
  EXPECT_EQ(error.localizedDescription(), "The operation couldn\u2019t be completed. (com.example.Domain error 7.)");
}

TEST(ErrorTests, PlatformErrorPrefersLocalizedDescription) {
  vnp::fnd::Error error("d", 1, {{vnp::fnd::kLocalizedDescriptionKey, "Broken."}});
  EXPECT_STREQ(error.what(), "Broken.");
}

class DiskError : public vn::Error {
 public:
  DiskError() : vn::Error("The disk is full.") {}
};

std::exception_ptr capture(auto&& thrower) {
  try {
    thrower();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

TEST(ErrorTests, TextFormOfEveryKindOfFailure) {
  EXPECT_EQ(vn::errorText(capture([] { throw DiskError(); })), "The disk is full.");
  EXPECT_EQ(vn::errorText(capture([] { throw vnp::fnd::Error("d", 3); })),
            "The operation couldn\u2019t be completed. (d error 3.)");
  EXPECT_EQ(vn::errorText(capture([] { throw asio::system_error(asio::error::operation_aborted); })),
            "The operation was cancelled.");
  EXPECT_EQ(vn::errorText(capture([] { throw std::runtime_error("plain"); })), "plain");
  EXPECT_EQ(vn::errorText(capture([] { throw 42; })), "An unknown error occurred.");
  EXPECT_EQ(vn::errorText(std::exception_ptr()), "An unknown error occurred.");
}

TEST(ErrorTests, UnderlyingErrorFollowsAColon) {
  auto underlying = capture([] { throw DiskError(); });
  EXPECT_EQ(vn::withUnderlyingError("Could not save /tmp/a", underlying), "Could not save /tmp/a: The disk is full.");
  EXPECT_EQ(
      vn::withUnderlyingError("Could not save", vnp::fnd::Error("d", 1, {{vnp::fnd::kLocalizedDescriptionKey, "No."}})),
      "Could not save: No.");
}

TEST(ErrorTests, AnUnderlyingErrorIsKeptAndItsTextFollowsTheSentence) {
  auto underlying = capture([] { throw DiskError(); });
  vn::Error error("Could not save /tmp/a", underlying);
  EXPECT_EQ(error.description(), "Could not save /tmp/a: The disk is full.");
  EXPECT_EQ(error.underlying(), underlying);
  EXPECT_EQ(vn::Error("Could not save").description(), "Could not save");
  EXPECT_EQ(vn::Error("Could not save").underlying(), nullptr);
}

}  // namespace
