#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <thread>

#include "FullListener.h"
#include "platform/linux/xpc/Socket.h"
#include "vnp/mach/Message.h"
#include "vnp/posix/Descriptor.h"

namespace {

using namespace vnp::mach;

struct Received {
  std::vector<std::uint8_t> bytes;
  std::function<void()> dequeued;
};

// A 112-byte message of which the header says 108 are sent.
std::array<std::uint8_t, 112> messageTo(port_t port) {
  std::array<std::uint8_t, 112> bytes{};
  MessageHeader header{19, 108, port, 0, 0, 123};
  std::memcpy(bytes.data(), &header, sizeof header);
  bytes[76] = 3;
  bytes[111] = 0xff;  // never sent
  return bytes;
}

const MessageHeader* header(const std::array<std::uint8_t, 112>& bytes) {
  return reinterpret_cast<const MessageHeader*>(bytes.data());
}

class MachMessageTests : public ::testing::Test {
 protected:
  void SetUp() override {
    address_ = "vnsim-test/" + std::to_string(::getpid()) + "/" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    receiver_ = MessageReceiver::create(
        address_, queue_, [inbox = inbox_](std::vector<std::uint8_t> bytes, std::function<void()> dequeued) {
          inbox->set_value({std::move(bytes), std::move(dequeued)});
        });
    port_ = nameForAddress(address_);
  }

  Received next() {
    auto future = inbox_->get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return future.get();
  }

  std::string address_;
  vnp::dispatch::Queue queue_{"test.mach"};
  std::shared_ptr<std::promise<Received>> inbox_ = std::make_shared<std::promise<Received>>();
  std::shared_ptr<MessageReceiver> receiver_;
  port_t port_ = 0;
};

TEST_F(MachMessageTests, SendsTheCountedBytesAndReturnsOnceTaken) {
  auto message = messageTo(port_);
  auto sent = std::async(std::launch::async, [&] { return sendMessage(header(message), 108, 20000); });
  auto received = next();
  EXPECT_EQ(received.bytes, std::vector<std::uint8_t>(message.begin(), message.begin() + 108));
  received.dequeued();
  EXPECT_EQ(sent.get(), kKernSuccess);
}

TEST_F(MachMessageTests, AReceiverThatDoesNotTakeTheMessageTimesOut) {
  auto message = messageTo(port_);
  EXPECT_EQ(sendMessage(header(message), 108, 100), kSendTimedOut);
  next().dequeued();  // late, after the sender gave up: harmless
}

TEST_F(MachMessageTests, UnreachableDestinationsAndShortMessages) {
  auto unknown = messageTo(0x7ffffff0);
  EXPECT_EQ(sendMessage(header(unknown), 108, 100), kSendInvalidDest);
  auto nobody = messageTo(nameForAddress(address_ + "/nobody"));
  EXPECT_EQ(sendMessage(header(nobody), 108, 100), kSendInvalidDest);
  auto message = messageTo(port_);
  EXPECT_EQ(sendMessage(header(message), 8, 100), kSendInvalidData);
  receiver_->cancel();
  EXPECT_EQ(sendMessage(header(message), 108, 100), kSendInvalidDest);
}

// A receiver whose queue of newcomers is full is busy, not gone: the sender waits for it within its
// time, and only then gives up, as for one slow to take the message.
TEST_F(MachMessageTests, AReceiverWithAFullQueueOfNewcomersIsWaitedFor) {
  const std::string address = address_ + "/full";
  FullListener busy(address);
  auto message = messageTo(nameForAddress(address));
  EXPECT_EQ(sendMessage(header(message), 108, 100), kSendTimedOut);
  auto sent = std::async(std::launch::async, [&] { return sendMessage(header(message), 108, 20000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // long enough to have given up, had it not waited
  const vnp::posix::Descriptor sender = busy.takeTheNext(5000);
  ASSERT_TRUE(sender) << "the sender never came";
  std::uint8_t bytes[112];
  EXPECT_EQ(::recv(sender.get(), bytes, sizeof bytes, 0), 108);
  ASSERT_EQ(::send(sender.get(), "k", 1, MSG_NOSIGNAL), 1);  // taken
  EXPECT_EQ(sent.get(), kKernSuccess);
}

// A sender that never waits for its messages to be taken fills its own socket, not the receiver's
// memory: its next message is read only once the handler took the last.
TEST_F(MachMessageTests, ASendersNextMessageIsReadOnceTheHandlerTookTheLast) {
  const std::string address = address_ + "/held";
  std::promise<void> gate;
  auto opened = gate.get_future().share();
  auto handed = std::make_shared<std::atomic<int>>(0);
  auto receiver = MessageReceiver::create(address, queue_, [opened, handed](std::vector<std::uint8_t>, auto dequeued) {
    if ((*handed)++ == 0) opened.wait();
    dequeued();
  });
  vnp::posix::Descriptor socket(vnp::xpc::seqpacket::connectTo(address));
  ASSERT_TRUE(socket);
  const auto message = messageTo(port_);
  constexpr int kMany = 100'000;
  int sent = 0;
  while (sent < kMany) {
    if (::send(socket.get(), message.data(), 108, MSG_DONTWAIT | MSG_NOSIGNAL) == 108) {
      ++sent;
      continue;
    }
    ASSERT_EQ(errno, EAGAIN) << std::strerror(errno);
    pollfd writable{socket.get(), POLLOUT, 0};
    if (::poll(&writable, 1, 1000) == 0) break;  // read no more
  }
  EXPECT_LT(sent, kMany) << "every message was read while the handler held the first";

  gate.set_value();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (*handed < sent && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(*handed, sent) << "each message sent is handed in the end";
  receiver->cancel();
}

}  // namespace
