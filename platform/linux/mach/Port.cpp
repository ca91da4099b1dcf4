#include "vnp/mach/Port.h"

#include <map>
#include <mutex>

namespace vnp::mach {

namespace {

struct Table {
  std::mutex lock;
  std::map<std::string, port_t> names;
  std::map<port_t, std::string> addresses;
  port_t next = 0x1003;
};

Table& table() {
  static Table t;
  return t;
}

}  // namespace

port_t nameForAddress(const std::string& address) {
  auto& t = table();
  std::lock_guard guard(t.lock);
  auto [it, inserted] = t.names.try_emplace(address, t.next);
  if (inserted) t.addresses.emplace(t.next++, address);
  return it->second;
}

std::optional<std::string> addressForName(port_t name) {
  auto& t = table();
  std::lock_guard guard(t.lock);
  auto it = t.addresses.find(name);
  if (it == t.addresses.end()) return std::nullopt;
  return it->second;
}

const char* errorString(kern_return_t result) {
  switch (result) {
    case kKernSuccess:
      return "(os/kern) successful";
    case kSendInvalidData:
      return "(ipc/send) invalid data";
    case kSendInvalidDest:
      return "(ipc/send) invalid destination port";
    case kSendTimedOut:
      return "(ipc/send) timed out";
    default:
      return "unknown error code";
  }
}

}  // namespace vnp::mach
