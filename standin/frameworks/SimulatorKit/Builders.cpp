// SimulatorKit's Indigo message builders, in the stand-in's layout. Each returns a malloc'ed
// message the caller frees.
#include <cstdlib>
#include <cstring>

#include "standin/common/IndigoLayout.h"
#include "vnp/sk/SimDeviceLegacyHIDClient.h"

namespace {

using namespace vnsim::indigo;

std::uint8_t* message(Kind kind) {
  const Shape shape = *shapeOf(static_cast<std::uint8_t>(kind));
  auto* bytes = static_cast<std::uint8_t*>(std::calloc(1, shape.length()));
  if (!bytes) return nullptr;
  std::memcpy(bytes + kSizeWord, &shape.eventSize, 4);
  bytes[kKindByte] = static_cast<std::uint8_t>(kind);
  return bytes;
}

void putWord(std::uint8_t* bytes, std::size_t at, std::uint32_t value) { std::memcpy(bytes + at, &value, 4); }
void putDouble(std::uint8_t* bytes, std::size_t at, double value) { std::memcpy(bytes + at, &value, 8); }

}  // namespace

extern "C" {

void* IndigoHIDMessageForButton(std::int32_t source, std::int32_t direction, std::int32_t third) {
  auto* bytes = message(Kind::button);
  if (!bytes) return nullptr;
  putWord(bytes, kDirectionWord, static_cast<std::uint32_t>(direction));
  putWord(bytes, kArgumentWord, static_cast<std::uint32_t>(source));
  putWord(bytes, kSecondArgumentWord, static_cast<std::uint32_t>(third));
  return bytes;
}

void* IndigoHIDMessageForKeyboardArbitrary(std::int32_t keyCode, std::int32_t direction) {
  auto* bytes = message(Kind::keyboard);
  if (!bytes) return nullptr;
  putWord(bytes, kDirectionWord, static_cast<std::uint32_t>(direction));
  putWord(bytes, kArgumentWord, static_cast<std::uint32_t>(keyCode));
  return bytes;
}

void* IndigoHIDMessageForHIDArbitrary(std::int32_t first, std::uint32_t usagePage, std::uint32_t usage,
                                      std::int32_t direction) {
  auto* bytes = message(Kind::hidArbitrary);
  if (!bytes) return nullptr;
  putWord(bytes, kDirectionWord, static_cast<std::uint32_t>(direction));
  putWord(bytes, kArgumentWord, usagePage);
  putWord(bytes, kSecondArgumentWord, usage);
  putWord(bytes, kThirdArgumentWord, static_cast<std::uint32_t>(first));
  return bytes;
}

void* IndigoHIDMessageForMouseNSEvent(vnp::sk::IndigoPoint* point, vnp::sk::IndigoPoint* second,
                                      std::uint32_t /*third*/, std::uint32_t eventType, vnp::sk::IndigoSize /*size*/,
                                      std::uint32_t edge) {
  auto* bytes = message(second ? Kind::multiTouch : Kind::touch);
  if (!bytes) return nullptr;
  putWord(bytes, kDirectionWord, eventType);
  putWord(bytes, kEdgeWord, edge);
  if (point) {
    putDouble(bytes, kPointX, point->x);
    putDouble(bytes, kPointY, point->y);
  }
  if (second) {
    if (point) {
      putDouble(bytes, kPointX + 160, point->x);
      putDouble(bytes, kPointY + 160, point->y);
    }
    putDouble(bytes, kSecondFingerX, second->x);
    putDouble(bytes, kSecondFingerY, second->y);
  }
  return bytes;
}

void* IndigoHIDMessageForTrackpadMoveEvent(vnp::sk::IndigoPoint point, std::uint32_t /*second*/) {
  auto* bytes = message(Kind::trackpad);
  if (!bytes) return nullptr;
  putDouble(bytes, kPointX, point.x);
  putDouble(bytes, kPointY, point.y);
  return bytes;
}

}  // extern "C"
