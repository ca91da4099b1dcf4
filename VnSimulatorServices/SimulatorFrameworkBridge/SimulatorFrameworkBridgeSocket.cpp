/*
 * Builds socket paths as plain strings; nothing here creates the directory or a socket.
 */
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeSocket.h"

#include <cctype>

#include "VnControlCore/Files/TemporaryDirectory.h"
#include "VnSimulatorBridgeProtocol/BridgeRequest.h"
#include "vnp/fnd/UUID.h"

namespace vn {

std::string SimulatorFrameworkBridgeSocket::directory() {
  static const std::string path = directory(TemporaryDirectory::userDirectoryPath());
  return path;
}

std::string SimulatorFrameworkBridgeSocket::directory(const std::optional<std::string>& temporaryDirectory) {
  std::string base = temporaryDirectory.value_or("/tmp");
  // Drops one trailing slash, so "/tmp/" and "/tmp" lead to the same directory.
  if (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/zeb-sfb-v" + std::to_string(BridgeRequest::currentVersion);
}

std::string SimulatorFrameworkBridgeSocket::sharedPath(const std::string& directory, const std::string& udid) {
  std::string name;
  // "ab12-cd" becomes "AB12CD", so differing spellings of one UDID meet at one socket.
  for (const char character : udid) {
    if (character != '-') name += static_cast<char>(std::toupper(static_cast<unsigned char>(character)));
  }
  return directory + "/" + name + ".sock";
}

std::string SimulatorFrameworkBridgeSocket::privatePath(const std::string& directory) {
  // Each call gives a new path, so the caller must keep it. The UUID's dashes keep it apart from
  // shared names, which have none.
  return directory + "/" + vnp::fnd::UUID().UUIDString() + ".sock";
}

}  // namespace vn
