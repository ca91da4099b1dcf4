/*
 * Checks how failures turn into text and how an error keeps the failure that caused it. Throwing
 * lambdas go through capture, which yields the exception_ptr that errorText, withUnderlyingError
 * and the vn::Error constructor take. StoreErrorCases and ComparableCases then hand a variant and
 * a describe function to CaseError, so the same template is tried with causes held as exception
 * pointers, error codes and shared platform errors, and with cases that can be compared.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <system_error>
#include <variant>

#include "VnControlCore/Errors/Error.h"
#include "VnControlCore/Errors/Overloaded.h"
#include "tests/support/Thrown.h"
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

// Gives nullptr when the callable returns normally, the same value the tests use for "no cause".
// The catch-all also takes thrown values that are not exceptions, such as the int 42 below.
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
  // Cancellation gets a fixed sentence of its own instead of the error code's message.
  EXPECT_EQ(vn::errorText(capture([] { throw asio::system_error(asio::error::operation_aborted); })),
            "The operation was cancelled.");
  EXPECT_EQ(vn::errorText(capture([] { throw std::runtime_error("plain"); })), "plain");
  // An int carries no message, so it ends at the same general sentence as an empty pointer.
  EXPECT_EQ(vn::errorText(capture([] { throw 42; })), "An unknown error occurred.");
  EXPECT_EQ(vn::errorText(std::exception_ptr()), "An unknown error occurred.");
}

TEST(ErrorTests, UnderlyingErrorFollowsAColon) {
  auto underlying = capture([] { throw DiskError(); });
  EXPECT_EQ(vn::withUnderlyingError("Could not save /tmp/a", underlying), "Could not save /tmp/a: The disk is full.");
  EXPECT_EQ(
      vn::withUnderlyingError("Could not save", vnp::fnd::Error("d", 1, {{vnp::fnd::kLocalizedDescriptionKey, "No."}})),
      "Could not save: No.");
  // Without a cause the sentence comes back unchanged, with no trailing colon.
  EXPECT_EQ(vn::withUnderlyingError("Could not save", std::exception_ptr()), "Could not save");
}

TEST(ErrorTests, AnUnderlyingErrorIsKeptAndItsTextFollowsTheSentence) {
  auto underlying = capture([] { throw DiskError(); });
  vn::Error error("Could not save /tmp/a", underlying);
  EXPECT_EQ(error.description(), "Could not save /tmp/a: The disk is full.");
  // Two non-null exception_ptr values are equal only when they refer to the same exception object,
  // so this shows that the original is kept, not a copy with equal text.
  EXPECT_EQ(error.underlying(), underlying);
  EXPECT_EQ(vn::Error("Could not save").description(), "Could not save");
  EXPECT_EQ(vn::Error("Could not save").underlying(), nullptr);
}

// The alternatives differ in how they hold a cause: not at all, as an exception_ptr, as an
// error_code or as a shared platform error. CaseError has to turn each form into one
// exception_ptr. Only Full has operator==, so this variant as a whole cannot be compared and must
// still work as an error.
struct StoreErrorCases {
  struct Full {
    std::string volume;
    bool operator==(const Full&) const = default;
  };
  struct WriteFailed {
    std::string path;
    std::exception_ptr underlying;
  };
  struct FlushFailed {
    std::exception_ptr underlying;
  };
  struct OpenFailed {
    std::string path;
    std::error_code underlying;
  };
  struct Refused {
    std::shared_ptr<const vnp::fnd::Error> underlying;
  };
  using Case = std::variant<Full, WriteFailed, FlushFailed, OpenFailed, Refused>;

  // Each case decides whether its cause shows in the text: WriteFailed appends it, FlushFailed
  // leaves it out. std::visit needs a handler for every alternative, so adding a case without a
  // lambda here fails to compile. The handlers must also share one return type, which is why bare
  // literals are wrapped in std::string.
  static std::string describe(const Case& value) {
    return std::visit(
        vn::Overloaded{
            [](const Full& c) { return c.volume + " is full"; },
            [](const WriteFailed& c) { return vn::withUnderlyingError("Could not write " + c.path, c.underlying); },
            [](const FlushFailed&) { return std::string("Could not flush"); },
            [](const OpenFailed& c) { return "Could not open " + c.path; },
            [](const Refused&) { return std::string("Refused"); },
        },
        value);
  }
};

class StoreError : public vn::CaseError<StoreErrorCases> {
 public:
  using CaseError::CaseError;
};

// Every alternative has operator==, which std::variant needs before two values of it can be
// compared.
struct ComparableCases {
  struct Gone {
    bool operator==(const Gone&) const = default;
  };
  struct Late {
    int seconds = 0;
    bool operator==(const Late&) const = default;
  };
  using Case = std::variant<Gone, Late>;
  // One text for all cases, so the inequality checks cannot pass by comparing descriptions.
  static std::string describe(const Case&) { return "Failed"; }
};

class ComparableError : public vn::CaseError<ComparableCases> {
 public:
  using CaseError::CaseError;
};

TEST(CaseErrorTests, TheCaseSaysHowMuchOfItsKeptCauseItShowsAndTheCauseIsAlwaysUnderlying) {
  const auto disk = capture([] { throw DiskError(); });
  struct Row {
    StoreError error;
    std::string text;
    std::exception_ptr underlying;
  };
  const Row rows[] = {
      {StoreError(StoreError::Full{"/data"}), "/data is full", nullptr},
      {StoreError(StoreError::WriteFailed{"/a", disk}), "Could not write /a: The disk is full.", disk},
      {StoreError(StoreError::WriteFailed{"/a", nullptr}), "Could not write /a", nullptr},
      {StoreError(StoreError::FlushFailed{disk}), "Could not flush", disk},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.error.description(), row.text);
    // The FlushFailed row matters most here: its text is only "Could not flush", yet the disk
    // error is still reachable as the cause.
    EXPECT_EQ(row.error.underlying(), row.underlying) << row.text;
  }
  EXPECT_TRUE(rows[1].error.is<StoreError::WriteFailed>());
  EXPECT_FALSE(rows[1].error.is<StoreError::Full>());
  EXPECT_EQ(std::get<StoreError::WriteFailed>(rows[1].error.value()).path, "/a");
}

TEST(CaseErrorTests, AnOperatingSystemCodeStaysANumberAndIsUnderlyingAsASystemError) {
  const StoreError error(StoreError::OpenFailed{"/a", std::make_error_code(std::errc::permission_denied)});
  EXPECT_EQ(error.description(), "Could not open /a");
  EXPECT_EQ(std::get<StoreError::OpenFailed>(error.value()).underlying.value(), EACCES);
  // The cause comes back as an exception_ptr, so its type and code can be inspected only by
  // rethrowing it.
  const auto cause = vn::testing::thrown<std::system_error>([&] { std::rethrow_exception(error.underlying()); });
  EXPECT_EQ(cause.code(), std::make_error_code(std::errc::permission_denied));
  // A default error_code has the value 0, meaning no error, and so yields no cause.
  EXPECT_EQ(StoreError(StoreError::OpenFailed{"/a", std::error_code()}).underlying(), nullptr);
}

TEST(CaseErrorTests, ASharedPlatformErrorIsUnderlyingAsACopy) {
  const auto platform = std::make_shared<const vnp::fnd::Error>("d", 405);
  const StoreError error(StoreError::Refused{platform});
  // The case holds a shared_ptr, but what gets thrown is a plain vnp::fnd::Error, so a handler can
  // catch it by its own type.
  const auto cause = vn::testing::thrown<vnp::fnd::Error>([&] { std::rethrow_exception(error.underlying()); });
  EXPECT_EQ(cause.domain(), "d");
  EXPECT_EQ(cause.code(), 405);
  EXPECT_EQ(StoreError(StoreError::Refused{nullptr}).underlying(), nullptr);
}

TEST(CaseErrorTests, ErrorsOfComparableCasesCompareByCase) {
  EXPECT_EQ(ComparableError(ComparableError::Late{3}), ComparableError(ComparableError::Late{3}));
  EXPECT_NE(ComparableError(ComparableError::Late{3}), ComparableError(ComparableError::Late{4}));
  // Different alternatives are unequal whatever they hold.
  EXPECT_NE(ComparableError(ComparableError::Late{3}), ComparableError(ComparableError::Gone{}));
}

}  // namespace
