// The base of every error the library raises, and the one shape those errors take.
//
// Each component has one error type. Its failures are case structs with typed fields a caller
// can inspect, declared with the one function that renders each case's complete English sentence:
//
//   struct IPCErrorCases {
//     struct Closed {};
//     struct PathTooLong { std::string path; std::int64_t limit = 0; };
//     struct SendFailed { std::string path; std::exception_ptr underlying; };
//     using Case = std::variant<Closed, PathTooLong, SendFailed>;
//     static std::string describe(const Case& value);
//   };
//   class IPCError : public CaseError<IPCErrorCases> {
//    public:
//     using CaseError::CaseError;
//   };
//
// A case is built directly: `throw IPCError(IPCError::PathTooLong{path, limit})`. An error that
// caused this one travels in its case's `underlying` field as an `exception_ptr` (never flattened
// to text) and is kept for `underlying()`; the case's sentence shows as much of it as it means to,
// usually its text after ": " (`withUnderlyingError`). An operating-system failure keeps its errno
// or status number as a field. Callers tell cases apart with `is<C>()` or `std::get_if` on
// `value()`, never by the text. A failure with a name is a case, even when it is the error's only
// one; only an error with no named failure, such as `PollTimeoutError`, keeps its fields directly.
#pragma once

#include <concepts>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

namespace vn {

class Error : public std::exception {
 public:
  // `sentence` is the error's own text; an underlying error's text follows it after ": ".
  explicit Error(std::string sentence, std::exception_ptr underlying = nullptr);
  ~Error() override;

  // The complete sentence this error reports, underlying error included.
  const std::string& description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }
  // The error that caused this one; null when there is none.
  const std::exception_ptr& underlying() const { return underlying_; }

 protected:
  // For a sentence that already shows what it means to of `underlying`.
  struct WholeSentence {};
  Error(WholeSentence, std::string description, std::exception_ptr underlying);

 private:
  std::string description_;
  std::exception_ptr underlying_;
};

// The text by which any failure is reported to a person: the description of the library's and
// the platform's errors (with a platform error's debug description after ": "), a plain sentence
// for cancellation, what() of any other exception.
std::string errorText(const std::exception_ptr& error);
std::string errorText(const std::exception& error);

// A sentence with the error that caused it appended after ": ", when there is one.
std::string withUnderlyingError(std::string_view sentence, const std::exception_ptr& underlying);
std::string withUnderlyingError(std::string_view sentence, const std::exception& underlying);

// The `underlying` field of the case held, when that case has one. An operating system's error
// code there stays a number in the case and is underlying as a `std::system_error`; an error object
// the case shares is underlying as a copy of it.
template <class Case>
std::exception_ptr underlyingOf(const Case& errorCase) {
  return std::visit(
      [](const auto& c) -> std::exception_ptr {
        if constexpr (!requires { c.underlying; }) {
          return nullptr;
        } else if constexpr (std::is_convertible_v<decltype(c.underlying), std::exception_ptr>) {
          return c.underlying;
        } else if constexpr (std::is_same_v<std::decay_t<decltype(c.underlying)>, std::error_code>) {
          return c.underlying ? std::make_exception_ptr(std::system_error(c.underlying)) : nullptr;
        } else {
          return c.underlying ? std::make_exception_ptr(*c.underlying) : nullptr;
        }
      },
      errorCase);
}

// An error that is one of the cases of `Cases::Case`, rendered by `Cases::describe`; the field
// `underlying` of a case that has one is the error's underlying error.
template <class Cases>
class CaseError : public Error, public Cases {
 public:
  using Case = typename Cases::Case;

  explicit CaseError(Case errorCase)
      : Error(WholeSentence{}, Cases::describe(errorCase), underlyingOf(errorCase)), case_(std::move(errorCase)) {}

  const Case& value() const { return case_; }
  template <class C>
  bool is() const {
    return std::holds_alternative<C>(case_);
  }
  friend bool operator==(const CaseError& a, const CaseError& b)
    requires std::equality_comparable<Case>
  {
    return a.case_ == b.case_;
  }

 private:
  Case case_;
};

}  // namespace vn
