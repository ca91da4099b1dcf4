/*
 * Checks how platform exceptions become platform errors, and how four-character codes are printed.
 * errorFromException shows the conversion itself; tryBlock reports failure through a bool and an
 * optional out parameter, while guarded returns the body's value or throws the converted error. In
 * both, a C++ exception of another kind reaches the caller unconverted.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "VnControlCore/Errors/Error.h"
#include "VnControlCore/Errors/VnObjCExceptionGuard.h"
#include "VnControlCore/Text/FourCharCode.h"
#include "tests/support/Thrown.h"

namespace {

using vn::VnObjCExceptionGuard;
using vn::testing::thrown;
using vn::testing::thrownError;

TEST(VnObjCExceptionGuardTests, ErrorCarriesOnlyWhatTheExceptionHas) {
  auto error =
      VnObjCExceptionGuard::errorFromException(vnp::objc::Exception("NSRangeException", "index 3 beyond bounds"));
  EXPECT_EQ(error.domain(), "com.quorvel.VnObjCExceptionGuard");
  EXPECT_EQ(error.code(), 0);
  EXPECT_EQ(error.localizedDescription(), "index 3 beyond bounds");
  EXPECT_EQ(error.userInfo().at("VnObjCExceptionGuardExceptionName"), vnp::cf::Value("NSRangeException"));
  EXPECT_FALSE(error.userInfo().contains("VnObjCExceptionGuardExceptionUserInfo"));
  EXPECT_FALSE(error.userInfo().contains("VnObjCExceptionGuardCallStackSymbols"));
  // The exact count guards against stray entries: a missing user info or call stack must leave no
  // key at all, not an empty value.
  EXPECT_EQ(error.userInfo().size(), 2u);

  // The opposite case: a missing reason is replaced by a fixed text, while a missing name is
  // simply left out.
  auto full = VnObjCExceptionGuard::errorFromException(vnp::objc::Exception(
      std::nullopt, std::nullopt, vnp::cf::Dict{{"k", 1}}, std::vector<std::string>{"0 frame", "1 frame"}));
  EXPECT_EQ(full.localizedDescription(), "Unknown Objective-C exception");
  EXPECT_FALSE(full.userInfo().contains("VnObjCExceptionGuardExceptionName"));
  EXPECT_EQ(full.userInfo().at("VnObjCExceptionGuardExceptionUserInfo"), vnp::cf::Value(vnp::cf::Dict{{"k", 1}}));
  EXPECT_EQ(full.userInfo().at("VnObjCExceptionGuardCallStackSymbols"),
            vnp::cf::Value(vnp::cf::Array{"0 frame", "1 frame"}));
}

TEST(VnObjCExceptionGuardTests, TryBlockReportsPlatformExceptionsOnly) {
  vnp::fnd::ErrorRef error;
  EXPECT_TRUE(VnObjCExceptionGuard::tryBlock([] {}, &error));
  EXPECT_EQ(error, nullptr);

  EXPECT_FALSE(VnObjCExceptionGuard::tryBlock([] { throw vnp::objc::Exception("N", "R"); }, &error));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->localizedDescription(), "R");
  // The out parameter may be null, in which case false is the only report.
  EXPECT_FALSE(VnObjCExceptionGuard::tryBlock([] { throw vnp::objc::Exception("N", "R"); }, nullptr));

  // A false result never stands for this kind of failure, so callers of tryBlock still need their
  // own handling for C++ exceptions.
  EXPECT_THROW(VnObjCExceptionGuard::tryBlock([] { throw std::runtime_error("other"); }, &error), std::runtime_error);
}

class OwnError : public vn::Error {
 public:
  OwnError() : vn::Error("own") {}
};

TEST(VnObjCExceptionGuardTests, GuardedReturnsConvertsOrPassesThrough) {
  EXPECT_EQ(VnObjCExceptionGuard::guarded([] { return 5; }), 5);

  // The explicit int return type matters: a lambda that only throws would otherwise be deduced as
  // returning void, and the value-returning form would go untested.
  auto converted = thrownError(
      [] { VnObjCExceptionGuard::guarded([]() -> int { throw vnp::objc::Exception("N", "bad selector"); }); });
  EXPECT_EQ(thrown<vnp::fnd::Error>([&] { std::rethrow_exception(converted); }).domain(),
            VnObjCExceptionGuard::kErrorDomain);
  EXPECT_EQ(vn::errorText(converted), "bad selector");

  // The body's own error arrives as the very same object, not wrapped.
  auto original = std::make_exception_ptr(OwnError());
  EXPECT_EQ(thrownError([&] { VnObjCExceptionGuard::guarded([&] { std::rethrow_exception(original); }); }), original);
}

TEST(FourCharCodeTests, PrintableCodesAsTextOthersAsHex) {
  // Bytes are read from the highest down: 0x34 0x32 0x30 0x76 gives "420v". Space (0x20) and tilde
  // (0x7e) are the outermost printable values, and a single byte outside them, such as 0x7f, turns
  // the whole code into hex. The number 32 has three zero bytes above its space, so it prints as
  // 0x00000020.
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0x34323076, "420v"},  // '4' '2' '0' 'v'
      {0x42475241, "BGRA"},       {0x20202020, "    "}, {32, "0x00000020"},
      {0x7f414141, "0x7f414141"}, {0x4141417e, "AAA~"}, {0xffffffff, "0xffffffff"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(vn::fourCharCodeString(code), text) << text;
}

}  // namespace
