/*
 * Subscribes to the device's settings and passes changes from the connection's handler to a reader
 * that polls. open connects, subscribes and waits for the first snapshot; the handler then queues
 * later ones under a mutex and writes a byte to a pipe to wake the reader. The reader collects
 * them with take and asks ended whether the connection has become invalid.
 */
#include "standin/guest/SettingsSubscription.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "standin/common/ControlProtocol.h"
#include "standin/common/DeviceDirectory.h"
#include "standin/common/ServiceAddress.h"
#include "standin/guest/DeviceConnection.h"
#include "vnbase/threading/Mutex.h"

namespace vnsim::guest {

namespace {

constexpr auto kSubscriptionReplyWait = std::chrono::seconds(10);

// Neither a full pipe nor an empty one may block: the handler only signals, the reader only drains.
bool makeNonBlocking(const vnp::posix::Descriptor& end) {
  // The present flags are read first so that setting O_NONBLOCK keeps the others.
  const int flags = ::fcntl(end.get(), F_GETFL);
  return flags >= 0 && ::fcntl(end.get(), F_SETFL, flags | O_NONBLOCK) == 0;
}

// All four settings or nothing: a missing one rejects the message, so readers can look up each
// name without checking.
std::optional<SettingsSubscription::Snapshot> snapshotOf(const vnp::xpc::Dictionary& message) {
  auto settings = vnp::xpc::as<vnp::xpc::Dictionary>(message.value(control::kSettingsKey));
  if (!settings) return std::nullopt;
  SettingsSubscription::Snapshot snapshot;
  for (const auto& name : {"reduce-motion", "reduce-transparency", "button-shapes", "increase-contrast"}) {
    const auto enabled = settings->getBool(name);
    if (!enabled) return std::nullopt;
    snapshot[name] = *enabled;
  }
  return snapshot;
}

}  // namespace

std::unique_ptr<SettingsSubscription> SettingsSubscription::open(std::string& reason) {
  // Set in advance for the paths that do not replace it: no device directory, and no reply in
  // time. It means something only when null is returned.
  reason = kDeviceNotRunning;
  const auto device = DeviceDirectory::ofWorkingDirectory();
  if (device.empty()) return nullptr;
  auto pipe = vnp::posix::makePipe();
  if (!pipe || !makeNonBlocking(pipe->readEnd) || !makeNonBlocking(pipe->writeEnd)) {
    reason = "could not make a pipe";
    return nullptr;
  }
  auto wake = std::make_shared<vnp::posix::Pipe>(std::move(*pipe));
  auto shared = std::make_shared<Shared>();
  // The handler may outlive the subscription by a message; it owns what it touches, the pipe's
  // read end too: a write to a pipe nobody reads would end the guest with SIGPIPE.
  auto deliver = [shared, wake](std::optional<Snapshot> snapshot) {
    {
      vnbase::MutexLock guard(shared->mutex);
      if (snapshot) {
        shared->waiting.push_back(std::move(*snapshot));
      } else {
        shared->ended = true;
      }
    }
    // A write to a full pipe fails and is ignored; the bytes already there keep the read end
    // readable, so the wake-up is not lost.
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(wake->writeEnd.get(), &byte, 1);
  };
  const std::string udid = std::filesystem::path(device).filename().string();
  auto connection = vnp::xpc::Connection::createFromEndpoint(
      vnp::xpc::Endpoint(serviceAddress(device, udid, control::kBootstrapService)));
  connection->setEventHandler([deliver](const vnp::xpc::ObjectRef& event) {
    auto message = vnp::xpc::as<vnp::xpc::Dictionary>(event);
    if (!message) {
      auto error = vnp::xpc::as<vnp::xpc::Error>(event);
      // Only an invalid connection ends the subscription; other errors are passed over.
      if (error && error->kind() == vnp::xpc::Error::Kind::ConnectionInvalid) deliver(std::nullopt);
      return;
    }
    if (message->getString(control::kCommandKey) != control::kSettingsChangedCommand) return;
    if (auto snapshot = snapshotOf(*message)) deliver(std::move(snapshot));
  });
  // Resumed only after the handler is set, so no event arrives without one.
  connection->resume();
  // Shared with the reply callback, which may still run after open has timed out and returned.
  auto answer = std::make_shared<std::promise<vnp::xpc::ObjectRef>>();
  connection->sendWithReply(control::makeRequest(control::kSettingsSubscribeCommand),
                            [answer](const vnp::xpc::ObjectRef& reply) { answer->set_value(reply); });
  auto future = answer->get_future();
  if (future.wait_for(kSubscriptionReplyWait) != std::future_status::ready) {
    connection->cancel();
    return nullptr;
  }
  auto reply = vnp::xpc::as<vnp::xpc::Dictionary>(future.get());
  std::optional<Snapshot> first = reply ? snapshotOf(*reply) : std::nullopt;
  if (!first) {
    connection->cancel();
    reason = reply && control::errorOf(*reply) ? control::errorOf(*reply)->description()
                                               : "the runtime's answer carries no settings";
    return nullptr;
  }
  // Queued like any change, so the first take has a snapshot without waiting for one.
  deliver(std::move(first));
  return std::unique_ptr<SettingsSubscription>(
      new SettingsSubscription(std::move(wake), std::move(shared), std::move(connection)));
}

SettingsSubscription::~SettingsSubscription() { connection_->cancel(); }

std::vector<SettingsSubscription::Snapshot> SettingsSubscription::take() {
  char bytes[64];
  // Reads until the empty pipe fails, which needs the non-blocking read end. Draining comes before
  // taking the queue: a snapshot delivered in between leaves its byte, costing at most an empty
  // wake-up, whereas the other order could swallow the byte and leave the snapshot waiting.
  while (::read(wake_->readEnd.get(), bytes, sizeof bytes) > 0) {
  }
  vnbase::MutexLock guard(shared_->mutex);
  return std::exchange(shared_->waiting, {});
}

bool SettingsSubscription::ended() {
  vnbase::MutexLock guard(shared_->mutex);
  return shared_->ended;
}

}  // namespace vnsim::guest
