// How a child ended, and which endings a caller accepts.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <variant>

namespace vn {

class TerminationStatus {
 public:
  struct Exited {
    std::int32_t code = 0;
    bool operator==(const Exited&) const = default;
  };
  struct Signalled {
    std::int32_t signal = 0;
    bool operator==(const Signalled&) const = default;
  };

  static TerminationStatus exited(std::int32_t code) { return TerminationStatus(Exited{code}); }
  static TerminationStatus signalled(std::int32_t signal) { return TerminationStatus(Signalled{signal}); }
  // Decodes a raw wait status. A stopped child (low bits 127) reads as an exit whose code is the
  // stopping signal.
  static TerminationStatus fromStatLoc(std::int32_t statLoc);

  const std::variant<Exited, Signalled>& value() const { return value_; }
  bool isExited() const { return std::holds_alternative<Exited>(value_); }
  bool isSignalled() const { return std::holds_alternative<Signalled>(value_); }
  // The exit code or the signal number.
  std::int32_t number() const;
  bool operator==(const TerminationStatus&) const = default;

 private:
  explicit TerminationStatus(std::variant<Exited, Signalled> value) : value_(value) {}
  std::variant<Exited, Signalled> value_;
};

class ExitPolicy {
 public:
  struct MustExit {
    std::set<std::int32_t> codes;
    bool operator==(const MustExit&) const = default;
  };
  struct MustExitZero {
    bool operator==(const MustExitZero&) const = default;
  };
  struct Any {
    bool operator==(const Any&) const = default;
  };

  static ExitPolicy mustExit(std::set<std::int32_t> codes) { return ExitPolicy(MustExit{std::move(codes)}); }
  static ExitPolicy mustExitZero() { return ExitPolicy(MustExitZero{}); }
  static ExitPolicy any() { return ExitPolicy(Any{}); }

  bool accepts(const TerminationStatus& status) const;
  const std::variant<MustExit, MustExitZero, Any>& value() const { return value_; }
  bool operator==(const ExitPolicy&) const = default;

 private:
  explicit ExitPolicy(std::variant<MustExit, MustExitZero, Any> value) : value_(std::move(value)) {}
  std::variant<MustExit, MustExitZero, Any> value_;
};

}  // namespace vn
