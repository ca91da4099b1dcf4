#include "standin/guest/DeviceConnection.h"

#include <chrono>
#include <filesystem>
#include <future>

#include "standin/common/ControlProtocol.h"
#include "standin/common/DeviceDirectory.h"
#include "vnp/xpc/Connection.h"

namespace vnsim::guest {

namespace {
// Long enough for a busy runtime; the host bounds the whole run anyway.
constexpr auto kReplyWait = std::chrono::seconds(10);
}  // namespace

std::shared_ptr<vnp::xpc::Dictionary> DeviceConnection::ask(const std::shared_ptr<vnp::xpc::Dictionary>& request) {
  const auto device = DeviceDirectory::ofWorkingDirectory();
  if (device.empty()) return nullptr;
  const std::string udid = std::filesystem::path(device).filename().string();
  auto connection = vnp::xpc::Connection::createFromEndpoint(
      vnp::xpc::Endpoint(vnp::xpc::serviceAddress(device, udid, control::kBootstrapService)));
  connection->setEventHandler([](const vnp::xpc::ObjectRef&) {});
  connection->resume();
  auto answer = std::make_shared<std::promise<vnp::xpc::ObjectRef>>();
  connection->sendWithReply(request, [answer](const vnp::xpc::ObjectRef& reply) { answer->set_value(reply); });
  auto future = answer->get_future();
  std::shared_ptr<vnp::xpc::Dictionary> reply;
  if (future.wait_for(kReplyWait) == std::future_status::ready)
    reply = vnp::xpc::as<vnp::xpc::Dictionary>(future.get());
  connection->cancel();
  return reply;
}

}  // namespace vnsim::guest
