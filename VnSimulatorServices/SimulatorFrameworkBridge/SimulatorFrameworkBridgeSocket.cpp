#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeSocket.h"

#include <cctype>
#include <mutex>

#include "VnControlCore/Files/TemporaryDirectory.h"
#include "VnSimulatorBridgeProtocol/BridgeRequest.h"
#include "vnp/fnd/UUID.h"

namespace vn {

namespace {

struct Override {
  std::mutex mutex;
  std::optional<std::string> path;
};

Override& directoryOverride() {
  static auto* cell = new Override();
  return *cell;
}

}  // namespace

std::string SimulatorFrameworkBridgeSocket::directory() {
  {
    auto& cell = directoryOverride();
    std::lock_guard lock(cell.mutex);
    if (cell.path) return *cell.path;
  }
  static const std::string path = directory(TemporaryDirectory::userDirectoryPath());
  return path;
}

void SimulatorFrameworkBridgeSocket::setDirectory(std::optional<std::string> path) {
  auto& cell = directoryOverride();
  std::lock_guard lock(cell.mutex);
  cell.path = std::move(path);
}

std::string SimulatorFrameworkBridgeSocket::directory(const std::optional<std::string>& temporaryDirectory) {
  std::string base = temporaryDirectory.value_or("/tmp");
  if (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/zeb-sfb-v" + std::to_string(BridgeRequest::currentVersion);
}

std::string SimulatorFrameworkBridgeSocket::sharedPath(const std::string& directory, const std::string& udid) {
  std::string name;
  for (const char character : udid) {
    if (character != '-') name += static_cast<char>(std::toupper(static_cast<unsigned char>(character)));
  }
  return directory + "/" + name + ".sock";
}

std::string SimulatorFrameworkBridgeSocket::privatePath(const std::string& directory) {
  return directory + "/" + vnp::fnd::UUID().UUIDString() + ".sock";
}

}  // namespace vn
