// "SimulatorKit.SimDeviceLegacyHIDClient": sends Indigo messages to the booted device's Indigo
// service and calls each completion once with the device's verdict. Completions still outstanding
// when the client goes, or the device does, get an error.
#include <cstdlib>
#include <cstring>

#include "standin/common/IndigoLayout.h"
#include "vnp/cs/SimError.h"
#include "vnp/mach/Port.h"
#include "vnp/objc/Runtime.h"
#include "vnp/sk/SimDeviceLegacyHIDClient.h"
#include "vnp/xpc/Connection.h"

namespace {

// Domain of the errors made here (1 for no device, 2 for a lost service) and of the codes the
// device sends back, which pass through unchanged.
constexpr const char* kDomain = "com.quorvel.vnsim.SimulatorKit";

vnp::fnd::ErrorRef failure(std::int64_t code, const std::string& description) {
  return std::make_shared<vnp::fnd::Error>(kDomain, code,
                                           vnp::cf::Dict{{vnp::fnd::kLocalizedDescriptionKey, description}});
}

class LegacyHIDClient final : public vnp::sk::SimDeviceLegacyHIDClient {
 public:
  ~LegacyHIDClient() override {
    if (connection_) connection_->cancel();
  }
  std::string className() const override { return "SimulatorKit.SimDeviceLegacyHIDClient"; }
  bool respondsToSelector(std::string_view selector) const override {
    return selector == "initWithDevice:error:" ||
           selector == "sendWithMessage:freeWhenDone:completionQueue:completion:";
  }

  // Connects to the service whose port the device gives for the Indigo name. A null return leaves
  // connection_ unset, and sendWithMessage uses connection_ unchecked, so a client may send only
  // after this has succeeded.
  std::shared_ptr<vnp::objc::Object> initWithDevice(const std::shared_ptr<vnp::cs::SimDevice>& device,
                                                    vnp::fnd::ErrorRef* error) override {
    if (!device) {
      if (error) *error = failure(1, "No device to send HID messages to");
      return nullptr;
    }
    const vnp::mach::port_t port = device->lookup(vnsim::indigo::kServiceName, error);
    auto address = vnp::mach::addressForName(port);
    if (port == vnp::mach::kPortNull || !address) return nullptr;
    connection_ = vnp::xpc::Connection::createFromEndpoint(vnp::xpc::Endpoint(*address));
    connection_->setEventHandler([](const vnp::xpc::ObjectRef&) {});
    connection_->resume();
    // Needs the client to be owned by a shared_ptr already, as newInstance makes it.
    return shared_from_this();
  }

  void sendWithMessage(void* message, bool freeWhenDone, vnp::dispatch::Queue completionQueue,
                       std::function<void(vnp::fnd::ErrorRef)> completion) override {
    const auto* bytes = static_cast<const std::uint8_t*>(message);
    std::size_t length = 0;
    if (bytes) {
      // The length comes from the kind byte, not from the caller, so the buffer must hold the full
      // shape of its kind. A null message or an unknown kind gives 0, and the request then goes
      // out with empty data.
      if (auto shape = vnsim::indigo::shapeOf(bytes[vnsim::indigo::kKindByte])) length = shape->length();
    }
    std::vector<std::uint8_t> copy(bytes, bytes + length);
    // Must come after the copy. The request has its own bytes, so nothing below reads message
    // again.
    if (freeWhenDone) std::free(message);
    auto request = vnp::xpc::Dictionary::create();
    request->set("message", vnp::xpc::Data::create(std::move(copy)));
    // The handler captures the queue and the completion but not this, so it does not depend on the
    // client still being there.
    connection_->sendWithReply(request, [completionQueue, completion](const vnp::xpc::ObjectRef& reply) {
      vnp::fnd::ErrorRef verdict;
      if (auto answer = vnp::xpc::as<vnp::xpc::Dictionary>(reply)) {
        // A dictionary without errorCode means success and a null verdict. An errorCode of any
        // value, even 0, is a failure.
        if (auto code = answer->getInt64("errorCode")) {
          verdict = failure(*code, answer->getString("errorDescription").value_or("The device refused the message"));
        }
      } else {
        verdict = failure(2, "The device's Indigo service went away");
      }
      completionQueue.async([completion, verdict] { completion(verdict); });
    });
  }

 private:
  std::shared_ptr<vnp::xpc::Connection> connection_;
};

class LegacyHIDClientClass final : public vnp::objc::Class {
 public:
  LegacyHIDClientClass() : vnp::objc::Class("SimulatorKit.SimDeviceLegacyHIDClient") {}
  std::shared_ptr<vnp::objc::Object> newInstance() override { return std::make_shared<LegacyHIDClient>(); }
};

const vnp::objc::ClassRegistration legacyHIDClient{std::make_shared<LegacyHIDClientClass>()};

}  // namespace
