// Sending a raw Mach message to a port name with a time-out, and the receiving end a service
// offers for it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vnp/dispatch/Queue.h"
#include "vnp/mach/Port.h"

namespace vnp::mach {

// The header at the start of every message; msgh_size counts the bytes that are sent.
struct MessageHeader {
  std::uint32_t msgh_bits;
  std::uint32_t msgh_size;
  port_t msgh_remote_port;
  port_t msgh_local_port;
  port_t msgh_voucher_port;
  std::int32_t msgh_id;
};

// Sends the first sendSize bytes of the message to msgh_remote_port and waits until the receiver
// has taken it off its queue, at most timeoutMs: kKernSuccess, kSendTimedOut, or kSendInvalidDest
// (no such name, nobody listening, or the receiver went away). Blocks the calling thread.
kern_return_t sendMessage(const MessageHeader* message, std::uint32_t sendSize, std::uint32_t timeoutMs);

// Receives messages sent to an address. The handler runs on the queue with the message's bytes and
// a block to call once the message counts as taken, which completes the sender's wait.
class MessageReceiver {
 public:
  using Handler = std::function<void(std::vector<std::uint8_t> message, std::function<void()> dequeued)>;

  // Throws std::system_error when the address cannot be bound. Senders of another user are refused.
  static std::shared_ptr<MessageReceiver> create(std::string address, dispatch::Queue queue, Handler handler);

  struct State;
  explicit MessageReceiver(std::shared_ptr<State> state);
  ~MessageReceiver();
  MessageReceiver(const MessageReceiver&) = delete;
  MessageReceiver& operator=(const MessageReceiver&) = delete;

  // Stops receiving; the address is free again once this returns.
  void cancel();

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vnp::mach
