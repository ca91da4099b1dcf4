// How a caller tells failures apart without reading their text: the simulator lacks a named
// capability, something is not ready yet, or the operation failed.
#pragma once

#include <exception>
#include <string>
#include <variant>

namespace vn {

class SimulatorFailureKind {
 public:
  struct Unsupported {
    std::string capability;
    bool operator==(const Unsupported&) const = default;
  };
  struct NotReady {
    bool operator==(const NotReady&) const = default;
  };
  struct Failed {
    bool operator==(const Failed&) const = default;
  };
  using Case = std::variant<Unsupported, NotReady, Failed>;

  static SimulatorFailureKind unsupported(std::string capability) {
    return SimulatorFailureKind(Unsupported{std::move(capability)});
  }
  static SimulatorFailureKind notReady() { return SimulatorFailureKind(NotReady{}); }
  static SimulatorFailureKind failed() { return SimulatorFailureKind(Failed{}); }

  // The kind of any error: its own when it classifies itself, else failed. An unsupported kind
  // without a capability name counts as failed.
  static SimulatorFailureKind of(const std::exception_ptr& error);
  static SimulatorFailureKind of(const std::exception& error);

  const Case& value() const { return value_; }
  bool operator==(const SimulatorFailureKind&) const = default;

  // "unsupported(<capability>)", "notReady" or "failed".
  std::string description() const;

 private:
  explicit SimulatorFailureKind(Case value) : value_(std::move(value)) {}
  Case value_;
};

// Error types that say which kind of failure they are.
class SimulatorFailureClassifying {
 public:
  virtual ~SimulatorFailureClassifying();
  virtual SimulatorFailureKind failureKind() const = 0;
};

}  // namespace vn
