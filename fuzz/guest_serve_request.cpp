// The serving guest's answer to one request frame, over an in-memory model of its device: a reply
// that answers the request by its id, or (only for a frame whose id cannot be read) a close.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "VnSimulatorBridgeProtocol/BridgeRequest.h"
#include "standin/common/ControlProtocol.h"
#include "standin/guest/DeviceConnection.h"
#include "standin/guest/GuestServe.h"

namespace {

// The device's settings, read and written as the runtime would; anything else gets an empty reply.
std::shared_ptr<vnp::xpc::Dictionary> model(const std::shared_ptr<vnp::xpc::Dictionary>& request) {
  static std::mutex mutex;
  static std::map<std::string, bool> settings{
      {"reduce-motion", false}, {"reduce-transparency", false}, {"button-shapes", false}, {"voiceover", false}};
  std::lock_guard guard(mutex);
  auto reply = vnp::xpc::Dictionary::create();
  const auto command = request->getString(vnsim::control::kCommandKey).value_or("");
  const auto name = request->getString(vnsim::control::kNameKey).value_or("");
  if (command == vnsim::control::kSettingWriteCommand) {
    settings[name] = request->getBool(vnsim::control::kEnabledKey).value_or(false);
  } else if (command == vnsim::control::kSettingReadCommand) {
    reply->set(vnsim::control::kEnabledKey, vnp::xpc::Bool::create(settings[name]));
  }
  return reply;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool modelled = [] {
    vnsim::guest::DeviceConnection::answerWith(model);
    return true;
  }();
  (void)modelled;
  const vn::ByteView frame(data, size);
  const vnsim::guest::ServeAnswer answer = vnsim::guest::answerFrame(frame, vnsim::guest::GuestFaults{});
  std::optional<vn::BridgeRequest> request;
  try {
    request = vn::BridgeRequest::decode(frame);
  } catch (...) {
  }
  if (request) {
    // A request that decodes is always answered, by a reply of its own id.
    if (!answer.reply) std::abort();
    vn::BridgeResponse::decode(*answer.reply, *request);
  } else if (answer.reply.has_value() != vn::BridgeRequest::identity(frame).has_value()) {
    std::abort();
  }
  return 0;
}
