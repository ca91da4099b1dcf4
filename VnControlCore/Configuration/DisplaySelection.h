// Which simulator display an operation addresses.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>

namespace vn {

class DisplaySelection {
 public:
  struct Main {
    bool operator==(const Main&) const = default;
  };
  struct Active {
    bool operator==(const Active&) const = default;
  };
  struct Display {
    std::string uniqueID;
    bool operator==(const Display&) const = default;
  };
  // The display as of that generation of the display configuration.
  struct Configuration {
    std::uint64_t generation = 0;
    bool operator==(const Configuration&) const = default;
  };
  using Value = std::variant<Main, Active, Display, Configuration>;

  static DisplaySelection main() { return DisplaySelection(Main{}); }
  static DisplaySelection active() { return DisplaySelection(Active{}); }
  static DisplaySelection display(std::string uniqueID) { return DisplaySelection(Display{std::move(uniqueID)}); }
  static DisplaySelection configuration(std::uint64_t generation) {
    return DisplaySelection(Configuration{generation});
  }

  const Value& value() const { return value_; }
  bool operator==(const DisplaySelection&) const = default;

  // "main", "active", the unique identifier itself, or "configuration <generation>".
  std::string description() const;

 private:
  explicit DisplaySelection(Value value) : value_(std::move(value)) {}
  Value value_;
};

}  // namespace vn

// The case position, then the payload.
template <>
struct std::hash<vn::DisplaySelection> {
  std::size_t operator()(const vn::DisplaySelection& selection) const noexcept;
};
