/*
 * Converts a device record to and from a property list and checks the values that go with it.
 * toPropertyList() and fromPropertyList() must agree on the keys, since what one writes the other
 * reads back. The state is kept as a plain number, so a value outside DeviceState survives a read
 * and a write. setState() moves the state and its counter together; bootNonce is not touched by
 * it.
 */
#include "standin/common/DeviceRecord.h"

#include "standin/common/StandinError.h"

namespace vnsim {

// Decodes one code point per turn. An empty name passes, since there is nothing to refuse.
bool isValidDeviceName(const std::string& name) {
  for (std::size_t index = 0; index < name.size();) {
    const auto lead = static_cast<unsigned char>(name[index]);
    if (lead < 0x20 || lead == 0x7f) return false;
    if (lead < 0x80) {
      ++index;
      continue;
    }
    // The length a lead byte announces and the smallest code point of that length (no overlong
    // forms), then no surrogates and nothing above U+10FFFF.
    const std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 ? 2 : 0;
    // Length 0 means a stray continuation byte, or 0xc0 or 0xc1, which could start only overlong
    // forms. The bound keeps the loop below inside a name that breaks off in mid-character.
    if (length == 0 || lead > 0xf4 || index + length > name.size()) return false;
    // The mask keeps the lead byte's payload bits: 0x1f, 0x0f or 0x07 for lengths 2, 3 and 4. For
    // the bytes 0xc3 0xa9 this gives 3, and the loop makes it 3 * 64 + 0x29 = 0xe9.
    std::uint32_t point = lead & (0x7f >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(name[index + k]);
      if ((next & 0xc0) != 0x80) return false;
      point = (point << 6) | (next & 0x3f);
    }
    // Indexed by length: 0xe0 0x80 0x80 decodes to 0, which is below 0x800 and so refused as
    // overlong.
    constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < kSmallest[length] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) return false;
    // C1 controls take two bytes, 0xc2 0x80 to 0xc2 0x9f, so the test of the lead byte cannot
    // catch them.
    if (point >= 0x80 && point <= 0x9f) return false;
    index += length;
  }
  return true;
}

bool isRunningState(std::uint64_t state) {
  return state == static_cast<std::uint64_t>(DeviceState::booting) ||
         state == static_cast<std::uint64_t>(DeviceState::booted) ||
         state == static_cast<std::uint64_t>(DeviceState::shuttingDown);
}

void DeviceRecord::setState(DeviceState newState) {
  state = static_cast<std::uint64_t>(newState);
  // Counts each call, even one that sets the state the record already has.
  ++stateSeq;
}

vnp::cf::Dict DeviceRecord::toPropertyList() const {
  return {
      {"UDID", udid.UUIDString()}, {"name", name},   {"deviceType", deviceType},
      {"runtime", runtime},        {"state", state}, {"stateSeq", stateSeq},
      {"bootNonce", bootNonce},
  };
}

std::optional<DeviceRecord> DeviceRecord::fromPropertyList(const vnp::cf::Value& value, vnp::fnd::ErrorRef* error) {
  const auto* dict = value.get<vnp::cf::Dict>();
  if (!dict) {
    if (error) *error = makeError("device.plist does not hold a dictionary");
    return std::nullopt;
  }
  auto text = [&](const char* key) -> const std::string* {
    auto it = dict->find(key);
    return it == dict->end() ? nullptr : it->second.get<std::string>();
  };
  auto number = [&](const char* key) -> std::optional<std::uint64_t> {
    auto it = dict->find(key);
    if (it == dict->end()) return std::nullopt;
    // Integers are read as signed, and a negative one is treated like a missing key, so it cannot
    // turn into a huge unsigned number.
    const auto* n = it->second.get<std::int64_t>();
    if (!n || *n < 0) return std::nullopt;
    return static_cast<std::uint64_t>(*n);
  };
  DeviceRecord record;
  const std::string* udid = text("UDID");
  auto parsed = udid ? vnp::fnd::UUID::fromString(*udid) : std::nullopt;
  const std::string* name = text("name");
  const std::string* deviceType = text("deviceType");
  const std::string* runtime = text("runtime");
  auto state = number("state");
  if (!parsed || !name || !deviceType || !runtime || !state) {
    if (error) *error = makeError("device.plist lacks one of UDID, name, deviceType, runtime and state");
    return std::nullopt;
  }
  record.udid = *parsed;
  record.name = *name;
  record.deviceType = *deviceType;
  record.runtime = *runtime;
  record.state = *state;
  // The two counters are optional and start from 0 when absent or unusable; the five values above
  // are required.
  record.stateSeq = number("stateSeq").value_or(0);
  record.bootNonce = number("bootNonce").value_or(0);
  return record;
}

}  // namespace vnsim
