// Serial queues, the shared pool and the main queue. One of each per process: they live in the
// shared platform library, so frameworks loaded at run time see the same ones.
#pragma once

#include <asio/any_io_executor.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace asio {
class io_context;
}

namespace vnp::dispatch {

// The pool every serial queue runs on: as many threads as cores, at least two. Never block it.
asio::io_context& sharedPool();

// The context of the main queue, run by the main thread once it parks in dispatchMain().
asio::io_context& mainContext();

// Parks the calling (main) thread on the main queue for good.
[[noreturn]] void dispatchMain();

// True on a thread that serves the shared pool or the main queue, where the work of many queues
// waits its turn, so that code which may block can refuse to run there. A DedicatedQueue's thread
// is not one: it is there for blocking calls. Asking never starts the pool.
bool onSharedThread();

// A labelled serial queue: work submitted to it runs one item at a time, in order.
// Copies share the queue.
class Queue {
 public:
  // A serial queue over the shared pool, for work that does not block.
  explicit Queue(std::string label);
  // A serial queue whose work runs as work of `target`, in turn with what else it was given: on
  // the main queue, say, work from the main thread reaches this queue without waking another thread.
  Queue(std::string label, const Queue& target);

  // The queue served by the main thread in dispatchMain().
  static Queue main();

  const std::string& label() const;
  // The serial executor of the queue, for the library's async layer.
  asio::any_io_executor executor() const;
  // True on the thread that currently runs this queue's work.
  bool isCurrent() const;

  void async(std::function<void()> work) const;
  // Runs the work on the queue and waits for it; its exception reaches the caller. Called on the
  // queue itself, it runs the work in place instead of waiting for itself.
  void sync(std::function<void()> work) const;
  void asyncAfter(std::chrono::nanoseconds delay, std::function<void()> work) const;

  class Impl;

 protected:
  explicit Queue(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<Impl> impl_;
};

// A serial queue with a thread of its own, for blocking calls. The thread ends once the last copy
// is gone and the queued work has run.
class DedicatedQueue : public Queue {
 public:
  explicit DedicatedQueue(std::string label);
};

}  // namespace vnp::dispatch
