/*
 * Turns raw Purple messages into changes of the device's state. The receiver hands each message to
 * receive(), which decodes it strictly, applies a lock or a turn, journals the result and then
 * acknowledges it, at once or after the knob's delay. A refused message changes no state but is
 * journalled and acknowledged the same way. start() must succeed before messages arrive, and
 * stop() undoes it.
 */
#include "standin/runtime/input/PurplePort.h"

#include <chrono>
#include <system_error>

#include "vnbase/bytes/ByteReader.h"

namespace vnsim::runtime {

namespace {

constexpr std::size_t kMessageSize = 108;
constexpr std::uint32_t kOrientationEvent = 0x20032;
constexpr std::uint32_t kLockEvent = 0x203F6;

std::uint32_t purpleWordAt(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  return vnbase::ByteReader(bytes, offset).littleEndian32();
}

// Checks from up to but not including to; the caller must already know that the buffer reaches
// that far.
bool zeroBetween(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

std::optional<PurpleMessage> refusePurple(std::string* reason, std::string why) {
  *reason = std::move(why);
  return std::nullopt;
}

}  // namespace

std::optional<PurpleMessage> decodePurpleMessage(const std::vector<std::uint8_t>& bytes, std::string* reason) {
  // The size comes first because every later read uses a fixed offset below 108.
  if (bytes.size() != kMessageSize) {
    return refusePurple(reason, "a message of " + std::to_string(bytes.size()) + " bytes, not 108");
  }
  if (purpleWordAt(bytes, 0) != 19)
    return refusePurple(reason, "msgh_bits " + std::to_string(purpleWordAt(bytes, 0)) + ", not 19");
  if (purpleWordAt(bytes, 4) != kMessageSize)
    return refusePurple(reason, "msgh_size " + std::to_string(purpleWordAt(bytes, 4)));
  if (purpleWordAt(bytes, 12) != 0 || purpleWordAt(bytes, 16) != 0)
    return refusePurple(reason, "a local or voucher port");
  if (purpleWordAt(bytes, 20) != 123)
    return refusePurple(reason, "msgh_id " + std::to_string(purpleWordAt(bytes, 20)) + ", not 123");
  // Bytes 72 to 79 are left out here, since whether they may be non-zero depends on the event,
  // which is checked below.
  if (!zeroBetween(bytes, 28, 72) || !zeroBetween(bytes, 80, kMessageSize)) return refusePurple(reason, "stray bytes");
  const std::uint32_t event = purpleWordAt(bytes, 24);
  PurpleMessage message;
  if (event == kLockEvent) {
    if (!zeroBetween(bytes, 72, 80)) return refusePurple(reason, "a lock message with a payload");
    message.kind = PurpleMessage::Kind::lock;
    return message;
  }
  if (event != kOrientationEvent) return refusePurple(reason, "unknown event " + std::to_string(event));
  // An orientation payload is one 32-bit word: its length, 4, stands at 72 and the value itself at
  // 76.
  if (purpleWordAt(bytes, 72) != 4)
    return refusePurple(reason, "payload length " + std::to_string(purpleWordAt(bytes, 72)) + ", not 4");
  message.interfaceOrientation = purpleWordAt(bytes, 76);
  if (message.interfaceOrientation < 1 || message.interfaceOrientation > 4) {
    return refusePurple(reason, "orientation " + std::to_string(message.interfaceOrientation) + ", not 1 to 4");
  }
  return message;
}

const char* deviceOrientationOfInterface(std::uint32_t interfaceOrientation) {
  switch (interfaceOrientation) {
    case 1:
      return "portrait";
    case 2:
      return "portraitUpsideDown";
    case 3:
      return "landscapeLeft";
    // Stands for 4 when the value comes from a decoded message, since decoding refuses anything
    // outside 1 to 4.
    default:
      return "landscapeRight";
  }
}

PurplePort::PurplePort(std::string address, vnp::dispatch::Queue queue, ServiceDirectory& directory, InputDevice& input)
    : address_(std::move(address)), queue_(std::move(queue)), directory_(directory), input_(input) {}

bool PurplePort::start(std::string* error) {
  try {
    // The handler captures this, so the port must stay alive until the receiver has been
    // cancelled.
    receiver_ = vnp::mach::MessageReceiver::create(
        address_, queue_, [this](std::vector<std::uint8_t> bytes, std::function<void()> dequeued) {
          receive(bytes, std::move(dequeued));
        });
  } catch (const std::system_error& failure) {
    *error = failure.what();
    return false;
  }
  // The name is entered only once the receiver exists, so a failed start leaves no directory entry
  // behind.
  directory_.add(kServiceName, address_);
  return true;
}

void PurplePort::stop() {
  // The name goes first, so that new lookups no longer find the port while its receiver is being
  // cancelled. The null check lets stop() run after a failed start or a second time.
  directory_.remove(kServiceName);
  if (receiver_) receiver_->cancel();
  receiver_.reset();
}

void PurplePort::receive(const std::vector<std::uint8_t>& bytes, std::function<void()> dequeued) {
  std::string reason;
  auto message = decodePurpleMessage(bytes, &reason);
  if (!message) {
    input_.journal.reject("purple", "?", reason);
  } else {
    JournalEntry entry;
    entry.transport = "purple";
    if (message->kind == PurpleMessage::Kind::lock) {
      entry.messageType = "lock";
      entry.state = "locked";
      input_.state.lock();
    } else {
      entry.messageType = "orientation";
      entry.value = std::to_string(message->interfaceOrientation);
      entry.state = deviceOrientationOfInterface(message->interfaceOrientation);
      input_.turnDevice(*entry.state);
    }
    input_.journal.record(std::move(entry));
  }
  // The knob is read for each message, so a change applies from the next one. With 500, the state
  // and journal are already updated when the acknowledgement goes out 500 ms later; the delay is
  // scheduled, so the queue can do other work meanwhile.
  const std::int64_t block = input_.knobs.value(kPurpleBlockKnob);
  if (block <= 0) return dequeued();
  queue_.asyncAfter(std::chrono::milliseconds(block), std::move(dequeued));
}

}  // namespace vnsim::runtime
