// The stand-in's own layout of Indigo messages, shared by SimulatorKit's builders and the device's
// reader. It satisfies every offset the library fixes: a header whose word at 24 is the size of one
// event and whose byte 28 is the kind; events from byte 32, each with its direction word at +16,
// its edge (or source, or usage page) at +20 and +24, and its point as two doubles at +28 and +36;
// trackpad phases at 56 and 216. The kind says how many events follow, so a message's length
// comes from its own header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vnsim::indigo {

inline constexpr std::size_t kHeaderBytes = 32;
inline constexpr std::size_t kSizeWord = 24;
inline constexpr std::size_t kKindByte = 28;

enum class Kind : std::uint8_t {
  touch = 2,         // two events of 144 bytes: 320 in all
  multiTouch = 3,    // three events of 160 bytes: fingers at 60/68 (and 220/228) and 380/388
  trackpad = 4,      // two events of 160 bytes: phases at 56 and 216
  button = 5,        // one event of 48 bytes: direction 48, source 52, third argument 56
  hidArbitrary = 6,  // one event of 48 bytes: direction 48, usage page 52, usage 56, first argument 60
  keyboard = 7,      // one event of 48 bytes: direction 48, key code 52
};

// Offsets within the message.
inline constexpr std::size_t kDirectionWord = 48;
inline constexpr std::size_t kEdgeWord = 52;
inline constexpr std::size_t kArgumentWord = 52;
inline constexpr std::size_t kSecondArgumentWord = 56;
inline constexpr std::size_t kThirdArgumentWord = 60;
inline constexpr std::size_t kPointX = 60;
inline constexpr std::size_t kPointY = 68;
inline constexpr std::size_t kSecondFingerX = 380;
inline constexpr std::size_t kSecondFingerY = 388;
inline constexpr std::size_t kPhaseWord = 56;
inline constexpr std::size_t kSecondPhaseWord = 216;

inline constexpr std::uint32_t kPhaseBegan = 35;
inline constexpr std::uint32_t kPhaseEnded = 33;

// The event size and count of a kind; none for an unknown kind.
struct Shape {
  std::uint32_t eventSize;
  std::uint32_t events;
  std::size_t length() const { return kHeaderBytes + std::size_t{eventSize} * events; }
};
inline std::optional<Shape> shapeOf(std::uint8_t kind) {
  switch (static_cast<Kind>(kind)) {
    case Kind::touch:
      return Shape{144, 2};
    case Kind::multiTouch:
      return Shape{160, 3};
    case Kind::trackpad:
      return Shape{160, 2};
    case Kind::button:
    case Kind::hidArbitrary:
    case Kind::keyboard:
      return Shape{48, 1};
  }
  return std::nullopt;
}

// The service of a booted device that takes Indigo messages.
inline constexpr const char* kServiceName = "com.quorvel.vnsim.indigo";

}  // namespace vnsim::indigo
