// Where guest sockets live: one private directory per user and protocol version.
#pragma once

#include <optional>
#include <string>

namespace vn {

struct SimulatorFrameworkBridgeSocket {
  // The per-user temporary directory (or "/tmp"), then "zeb-sfb-v" and the protocol version;
  // computed once per process.
  static std::string directory();
  // The same rule from a given temporary directory.
  static std::string directory(const std::optional<std::string>& temporaryDirectory);

  // The simulator's shared socket: its UDID without dashes, upper-cased.
  static std::string sharedPath(const std::string& directory, const std::string& udid);
  // A socket of its own for a private guest.
  static std::string privatePath(const std::string& directory);
};

}  // namespace vn
