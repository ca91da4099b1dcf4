// The base of every error the library raises, and the one shape those errors take.
//
// Each component has one error type deriving from `Error`. Its failures are case structs with
// typed fields a caller can inspect, held in a `std::variant` named `Case`:
//
//   class IPCError : public Error {
//    public:
//     struct Closed {};
//     struct PathTooLong { std::string path; std::int64_t limit = 0; };
//     using Case = std::variant<Closed, PathTooLong>;
//     explicit IPCError(Case errorCase, std::exception_ptr underlying = nullptr);
//     static IPCError closed();                          // named factories for callers
//     const Case& value() const { return case_; }        // as every tagged variant of the tree
//    private:
//     Case case_;
//   };
//
// One function in the .cpp file, `describe(const Case&)`, renders each case's complete English
// sentence; the constructor hands it to `Error`. An error that caused this one travels as an
// `exception_ptr` (never flattened to text): `Error` appends its text after ": " and keeps it for
// `underlying()`. An operating-system failure keeps its errno or status number as a field.
// Callers tell cases apart with `std::holds_alternative`/`std::get_if` on `value()`, never by
// the text. An error of a single failure keeps that failure's fields directly.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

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

 private:
  std::string description_;
  std::exception_ptr underlying_;
};

// The text by which any failure is reported to a person: the description of the library's and
// the platform's errors, a plain sentence for cancellation, what() of any other exception.
std::string errorText(const std::exception_ptr& error);
std::string errorText(const std::exception& error);

// A sentence with the error that caused it appended after ": ".
std::string withUnderlyingError(std::string_view sentence, const std::exception_ptr& underlying);
std::string withUnderlyingError(std::string_view sentence, const std::exception& underlying);
// A sentence with a reason given as text appended after ": ", when there is one.
std::string withUnderlyingReason(std::string_view sentence, const std::optional<std::string>& reason);

}  // namespace vn
