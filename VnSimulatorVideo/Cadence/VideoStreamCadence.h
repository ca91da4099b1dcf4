// How a video stream paces its frames: a fixed rate, or a push whenever something changed.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

namespace vn {

class VideoStreamCadence {
 public:
  struct Eager {
    std::uint64_t framesPerSecond = 1;
    bool operator==(const Eager&) const = default;
  };
  struct Lazy {
    bool operator==(const Lazy&) const = default;
  };

  static VideoStreamCadence eager(std::uint64_t framesPerSecond) { return VideoStreamCadence(Eager{framesPerSecond}); }
  static VideoStreamCadence lazy() { return VideoStreamCadence(Lazy{}); }
  // Lazy for an absent rate or one below 1.
  static VideoStreamCadence forFramesPerSecond(std::optional<std::int64_t> framesPerSecond) {
    if (!framesPerSecond || *framesPerSecond < 1) return lazy();
    return eager(static_cast<std::uint64_t>(*framesPerSecond));
  }

  const std::variant<Eager, Lazy>& value() const { return value_; }
  const Eager* asEager() const { return std::get_if<Eager>(&value_); }
  bool isLazy() const { return std::holds_alternative<Lazy>(value_); }
  bool operator==(const VideoStreamCadence&) const = default;

 private:
  explicit VideoStreamCadence(std::variant<Eager, Lazy> value) : value_(value) {}
  std::variant<Eager, Lazy> value_;
};

}  // namespace vn
