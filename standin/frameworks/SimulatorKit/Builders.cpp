// SimulatorKit's Indigo message builders, in the stand-in's layout. Each returns a malloc'ed
// message the caller frees.
#include <cstdlib>
#include <cstring>

#include "standin/common/IndigoLayout.h"
#include "vnp/sk/SimDeviceLegacyHIDClient.h"

namespace {

// Allocates a zeroed message of the kind's full length and fills in its size word and kind byte,
// so fields a builder leaves alone read as 0. The dereference needs shapeOf to know the kind, so a
// new Kind must have a shape before a builder uses it. Gives null when memory runs out, which each
// builder passes on.
std::uint8_t* message(vnsim::indigo::Kind kind) {
  const vnsim::indigo::Shape shape = *vnsim::indigo::shapeOf(static_cast<std::uint8_t>(kind));
  auto* bytes = static_cast<std::uint8_t*>(std::calloc(1, shape.length()));
  if (!bytes) return nullptr;
  std::memcpy(bytes + vnsim::indigo::kSizeWord, &shape.eventSize, 4);
  bytes[vnsim::indigo::kKindByte] = static_cast<std::uint8_t>(kind);
  return bytes;
}

// memcpy writes at any offset, aligned or not, in the machine's own byte order. The offset is not
// checked against the message's length.
void putWord(std::uint8_t* bytes, std::size_t at, std::uint32_t value) { std::memcpy(bytes + at, &value, 4); }
void putDouble(std::uint8_t* bytes, std::size_t at, double value) { std::memcpy(bytes + at, &value, 8); }

}  // namespace

extern "C" {

// The casts keep the bits, so a direction of -1 is stored as 0xFFFFFFFF.
void* IndigoHIDMessageForButton(std::int32_t source, std::int32_t direction, std::int32_t third) {
  auto* bytes = message(vnsim::indigo::Kind::button);
  if (!bytes) return nullptr;
  putWord(bytes, vnsim::indigo::kDirectionWord, static_cast<std::uint32_t>(direction));
  putWord(bytes, vnsim::indigo::kArgumentWord, static_cast<std::uint32_t>(source));
  putWord(bytes, vnsim::indigo::kSecondArgumentWord, static_cast<std::uint32_t>(third));
  return bytes;
}

void* IndigoHIDMessageForKeyboardArbitrary(std::int32_t keyCode, std::int32_t direction) {
  auto* bytes = message(vnsim::indigo::Kind::keyboard);
  if (!bytes) return nullptr;
  putWord(bytes, vnsim::indigo::kDirectionWord, static_cast<std::uint32_t>(direction));
  putWord(bytes, vnsim::indigo::kArgumentWord, static_cast<std::uint32_t>(keyCode));
  return bytes;
}

// The parameter order differs from the layout: usagePage and usage take the first two argument
// words, and first goes into the third.
void* IndigoHIDMessageForHIDArbitrary(std::int32_t first, std::uint32_t usagePage, std::uint32_t usage,
                                      std::int32_t direction) {
  auto* bytes = message(vnsim::indigo::Kind::hidArbitrary);
  if (!bytes) return nullptr;
  putWord(bytes, vnsim::indigo::kDirectionWord, static_cast<std::uint32_t>(direction));
  putWord(bytes, vnsim::indigo::kArgumentWord, usagePage);
  putWord(bytes, vnsim::indigo::kSecondArgumentWord, usage);
  putWord(bytes, vnsim::indigo::kThirdArgumentWord, static_cast<std::uint32_t>(first));
  return bytes;
}

// A second point makes this a multi-touch message; without one it is a plain touch. eventType goes
// into the direction word unchanged, and the unnamed parameters have no effect.
void* IndigoHIDMessageForMouseNSEvent(vnp::sk::IndigoPoint* point, vnp::sk::IndigoPoint* second,
                                      std::uint32_t /*third*/, std::uint32_t eventType, vnp::sk::IndigoSize /*size*/,
                                      std::uint32_t edge) {
  auto* bytes = message(second ? vnsim::indigo::Kind::multiTouch : vnsim::indigo::Kind::touch);
  if (!bytes) return nullptr;
  putWord(bytes, vnsim::indigo::kDirectionWord, eventType);
  putWord(bytes, vnsim::indigo::kEdgeWord, edge);
  if (point) {
    putDouble(bytes, vnsim::indigo::kPointX, point->x);
    putDouble(bytes, vnsim::indigo::kPointY, point->y);
  }
  if (second) {
    // A two-finger message carries the first point twice, the copy 160 bytes after the original.
    // With a null point neither is written, and the second finger still is.
    if (point) {
      putDouble(bytes, vnsim::indigo::kPointX + 160, point->x);
      putDouble(bytes, vnsim::indigo::kPointY + 160, point->y);
    }
    putDouble(bytes, vnsim::indigo::kSecondFingerX, second->x);
    putDouble(bytes, vnsim::indigo::kSecondFingerY, second->y);
  }
  return bytes;
}

void* IndigoHIDMessageForTrackpadMoveEvent(vnp::sk::IndigoPoint point, std::uint32_t /*second*/) {
  auto* bytes = message(vnsim::indigo::Kind::trackpad);
  if (!bytes) return nullptr;
  putDouble(bytes, vnsim::indigo::kPointX, point.x);
  putDouble(bytes, vnsim::indigo::kPointY, point.y);
  return bytes;
}

}  // extern "C"
