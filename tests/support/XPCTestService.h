// An XPC service on a real socket for tests of the library's XPC roads.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vnp/dispatch/Queue.h"
#include "vnp/xpc/Connection.h"

namespace vn::testing {

namespace xpc = vnp::xpc;
using namespace std::chrono_literals;

template <class T>
class Inbox {
 public:
  void push(T item) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
    changed_.notify_all();
  }
  std::optional<T> next() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, 20s, [&] { return !items_.empty(); })) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<T> items_;
};

// A service whose requests say under "do" what it should do: "echo" (the default: an empty reply),
// "silent", "close", "interrupt", "push" (a message of its own), "error" (an error reply without a
// description), "answer" (the dictionary under "answer" as the reply), "stream": after "firstDelay"
// seconds, push each dictionary of "pushes" (expecting a reply), then, when "end" is true, reply
// with an empty CoreDevice output, then, "afterDelay" seconds later, push those of "after". Replies
// to pushes, or the errors that replace them, go to acknowledgements().
class XPCTestService {
 public:
  XPCTestService() {
    address_ = "vnsim-test/" + std::to_string(::getpid()) + "/" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    listener_ =
        xpc::Listener::create(address_, shared_->queue, [shared = shared_](std::shared_ptr<xpc::Connection> peer) {
          shared->peers.push_back(peer);
          std::weak_ptr<xpc::Connection> weak = peer;
          peer->setEventHandler([shared, weak](const xpc::ObjectRef& event) {
            auto request = xpc::as<xpc::Dictionary>(event);
            auto connection = weak.lock();
            if (!request || !connection) return;
            shared->requests.push(request);
            auto does = request->getString("do").value_or("echo");
            if (does == "close") return connection->cancel();
            if (does == "interrupt") return connection->sendInterrupt();
            if (does == "push") return connection->send(xpc::Dictionary::create());
            if (does == "error")
              return connection->sendReply(request, xpc::Error::create(xpc::Error::Kind::Other, std::nullopt));
            if (does == "silent") return;
            if (does == "stream") return stream(shared, connection, request);
            if (does == "answer") {
              if (auto answer = xpc::as<xpc::Dictionary>(request->value("answer"))) {
                return connection->sendReply(request, answer);
              }
            }
            if (auto reply = xpc::Dictionary::createReply(request)) connection->send(reply);
          });
          peer->resume();
        });
  }
  ~XPCTestService() {
    listener_->cancel();
    shared_->queue.sync([shared = shared_] { shared->peers.clear(); });
  }

  std::shared_ptr<xpc::Connection> connect() const {
    return xpc::Connection::createFromEndpoint(*xpc::Endpoint::create(address_));
  }
  const std::string& address() const { return address_; }
  Inbox<std::shared_ptr<xpc::Dictionary>>& requests() { return shared_->requests; }
  // The replies to pushed messages ("stream").
  Inbox<xpc::ObjectRef>& acknowledgements() { return shared_->acknowledgements; }
  // The end replies of "stream" requests, as they are sent.
  Inbox<std::shared_ptr<xpc::Dictionary>>& ends() { return shared_->ends; }

  vnp::dispatch::Queue clientQueue{"test.channel.client"};

 private:
  struct Shared;

  static void stream(std::shared_ptr<Shared> shared, std::shared_ptr<xpc::Connection> connection,
                     std::shared_ptr<xpc::Dictionary> request) {
    auto delay = std::chrono::duration<double>(request->getDouble("firstDelay").value_or(0));
    shared->queue.asyncAfter(
        std::chrono::duration_cast<std::chrono::nanoseconds>(delay), [shared, connection, request] {
          auto push = [&](const char* key) {
            auto list = xpc::as<xpc::Array>(request->value(key));
            if (!list) return;
            for (const auto& message : list->elements()) {
              connection->sendWithReply(message,
                                        [shared](const xpc::ObjectRef& ack) { shared->acknowledgements.push(ack); });
            }
          };
          push("pushes");  // and, "afterDelay" seconds after the end, "after"
          if (request->getBool("end").value_or(false)) {
            auto reply = xpc::Dictionary::createReply(request);
            reply->set("CoreDevice.output", xpc::Dictionary::create());
            connection->send(reply);
            shared->ends.push(reply);
          }
          auto afterDelay = std::chrono::duration<double>(request->getDouble("afterDelay").value_or(0));
          shared->queue.asyncAfter(
              std::chrono::duration_cast<std::chrono::nanoseconds>(afterDelay), [shared, connection, request] {
                auto list = xpc::as<xpc::Array>(request->value("after"));
                if (!list) return;
                for (const auto& message : list->elements()) {
                  connection->sendWithReply(
                      message, [shared](const xpc::ObjectRef& ack) { shared->acknowledgements.push(ack); });
                }
              });
        });
  }

  struct Shared {
    vnp::dispatch::Queue queue{"test.xpc.service"};
    Inbox<std::shared_ptr<xpc::Dictionary>> requests;
    Inbox<xpc::ObjectRef> acknowledgements;
    Inbox<std::shared_ptr<xpc::Dictionary>> ends;
    std::vector<std::shared_ptr<xpc::Connection>> peers;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::string address_;
  std::shared_ptr<xpc::Listener> listener_;
};

inline xpc::ObjectRef does(const char* what) {
  auto d = xpc::Dictionary::create();
  d->set("do", xpc::String::create(what));
  return d;
}

}  // namespace vn::testing
