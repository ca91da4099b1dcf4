/*
 * Gives each address a port number within this process and finds the address again from the
 * number, through two maps kept in step under one lock; it also puts result codes into words.
 */
#include "vnp/mach/Port.h"

#include <map>

#include "vnbase/threading/Mutex.h"

namespace vnp::mach {

namespace {

struct Table {
  vnbase::Mutex lock;
  std::map<std::string, port_t> names VN_GUARDED_BY(lock);
  std::map<port_t, std::string> addresses VN_GUARDED_BY(lock);
  port_t next VN_GUARDED_BY(lock) = 0x1003;
};

Table& table() {
  static Table t;
  return t;
}

}  // namespace

port_t nameForAddress(const std::string& address) {
  auto& t = table();
  vnbase::MutexLock guard(t.lock);
  // A known address keeps its number and only a new one uses up next: the first gets 0x1003, the
  // second 0x1004. Entries are never removed.
  auto [it, inserted] = t.names.try_emplace(address, t.next);
  if (inserted) t.addresses.emplace(t.next++, address);
  return it->second;
}

std::optional<std::string> addressForName(port_t name) {
  auto& t = table();
  vnbase::MutexLock guard(t.lock);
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
