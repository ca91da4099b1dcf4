/*
 * Sends one request to the runtime's bootstrap service and waits up to ten seconds for the reply,
 * or hands the request to a model set with answerWith.
 */
#include "standin/guest/DeviceConnection.h"

#include <chrono>
#include <filesystem>

#include "standin/common/ControlProtocol.h"
#include "standin/common/DeviceDirectory.h"
#include "standin/common/ServiceAddress.h"
#include "vnp/xpc/Connection.h"

namespace vnsim::guest {

namespace {
// Long enough for a busy runtime; the host bounds the whole run anyway.
constexpr auto kReplyWait = std::chrono::seconds(10);

DeviceConnection::Answerer& modelAnswerer() {
  static DeviceConnection::Answerer answerer;
  return answerer;
}
}  // namespace

void DeviceConnection::answerWith(Answerer answerer) { modelAnswerer() = std::move(answerer); }

std::shared_ptr<vnp::xpc::Dictionary> DeviceConnection::ask(const std::shared_ptr<vnp::xpc::Dictionary>& request) {
  // A model goes first, so with one set the working directory is not looked at. Setting an empty
  // Answerer brings the runtime back.
  if (modelAnswerer()) return modelAnswerer()(request);
  const auto device = DeviceDirectory::ofWorkingDirectory();
  if (device.empty()) return nullptr;
  // The folder's name serves as the udid: /x/Devices/AB12 gives AB12.
  const std::string udid = std::filesystem::path(device).filename().string();
  return vnp::xpc::as<vnp::xpc::Dictionary>(
      control::askOnce(serviceAddress(device, udid, control::kBootstrapService), request,
                       std::chrono::duration_cast<std::chrono::milliseconds>(kReplyWait)));
}

}  // namespace vnsim::guest
