/*
 * Runs submitted functions on Asio contexts: a shared thread pool, the main context, or a thread
 * of the queue's own. A Queue forwards to a shared Impl, which supplies an executor and tells
 * whether the caller already runs on it; async, sync and asyncAfter are built on those two
 * answers. Strands keep the works of a pool queue or a targeted queue from overlapping, while the
 * main and dedicated contexts count on a single thread to run them. Work for the main queue waits
 * until dispatchMain runs.
 */
#include "vnp/dispatch/Queue.h"

#include <algorithm>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "vnbase/threading/ConditionVariable.h"
#include "vnp/posix/Thread.h"

namespace vnp::dispatch {

namespace {

// Set by each pool thread as it starts, so that asking whether this is one never makes the pool.
thread_local bool servesThePool = false;

// Made on first use and never destroyed: their threads may still run while the process exits.
struct Pool {
  asio::io_context context;
  // Keeps run() from returning while nothing is queued; without it the pool threads would end as
  // soon as the context was idle.
  asio::executor_work_guard<asio::io_context::executor_type> work{context.get_executor()};
  std::vector<std::thread> threads;

  Pool() {
    // hardware_concurrency may return 0 when the number is unknown: 0 or 1 gives 2 threads, 8
    // gives 8.
    unsigned count = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < count; ++i) {
      threads.emplace_back([this] {
        vnp::posix::setCurrentThreadName("vnp.pool");
        servesThePool = true;
        context.run();
      });
    }
  }
};

struct Main {
  asio::io_context context{1};
};

Main& theMain() {
  static Main* main = new Main();
  return *main;
}

}  // namespace

asio::io_context& sharedPool() {
  static Pool* pool = new Pool();
  return pool->context;
}

asio::io_context& mainContext() { return theMain().context; }

void dispatchMain() {
  asio::io_context& context = mainContext();
  auto work = asio::make_work_guard(context);
  for (;;) {
    context.run();
    // A context whose run() has returned counts as stopped, and the next run() would return at
    // once without this.
    context.restart();
  }
}

bool onSharedThread() { return servesThePool || mainContext().get_executor().running_in_this_thread(); }

class Queue::Impl {
 public:
  explicit Impl(std::string label) : label_(std::move(label)) {}
  virtual ~Impl() = default;
  const std::string& label() const { return label_; }
  virtual asio::any_io_executor executor() const = 0;
  virtual bool isCurrent() const = 0;

 private:
  std::string label_;
};

namespace {

class StrandQueue : public Queue::Impl {
 public:
  StrandQueue(std::string label, asio::io_context& context)
      : Impl(std::move(label)), strand_(asio::make_strand(context)) {}
  asio::any_io_executor executor() const override { return strand_; }
  // True only inside a work of this strand, not on just any pool thread.
  bool isCurrent() const override { return strand_.running_in_this_thread(); }

 private:
  asio::strand<asio::io_context::executor_type> strand_;
};

class TargetedQueue : public Queue::Impl {
 public:
  TargetedQueue(std::string label, const Queue& target)
      : Impl(std::move(label)), target_(target), strand_(asio::make_strand(target_.executor())) {}
  asio::any_io_executor executor() const override { return strand_; }
  bool isCurrent() const override { return strand_.running_in_this_thread(); }

 private:
  const Queue target_;  // a dedicated thread lives as long as the queues that run on it
  // Built from target_'s executor, so it must stay declared after target_. Its works pass through
  // the target and keep to the target's order too.
  asio::strand<asio::any_io_executor> strand_;
};

class MainQueue : public Queue::Impl {
 public:
  MainQueue() : Impl("com.quorvel.vnplatform.main-thread") {}
  asio::any_io_executor executor() const override { return mainContext().get_executor(); }
  bool isCurrent() const override { return mainContext().get_executor().running_in_this_thread(); }
};

class ThreadQueue : public Queue::Impl {
 public:
  explicit ThreadQueue(std::string label) : Impl(std::move(label)) {
    // The thread shares the context, so it may outlive this object when the last copy goes away
    // on the thread itself.
    thread_ = std::thread([context = context_, name = this->label()] {
      vnp::posix::setCurrentThreadName(name);
      context->run();
    });
  }
  ~ThreadQueue() override {
    // Let the queued work run out, then end the thread; the thread cannot wait for itself.
    work_.reset();
    // A work posted by async holds the Impl, so if it has the last reference, this destructor runs
    // on the thread itself, where join() would throw.
    if (std::this_thread::get_id() == thread_.get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  asio::any_io_executor executor() const override { return context_->get_executor(); }
  bool isCurrent() const override { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  std::shared_ptr<asio::io_context> context_ = std::make_shared<asio::io_context>(1);
  asio::executor_work_guard<asio::io_context::executor_type> work_{context_->get_executor()};
  std::thread thread_;
};

}  // namespace

Queue::Queue(std::string label) : impl_(std::make_shared<StrandQueue>(std::move(label), sharedPool())) {}

Queue::Queue(std::string label, const Queue& target)
    : impl_(std::make_shared<TargetedQueue>(std::move(label), target)) {}

Queue Queue::main() {
  // The pointer is never freed, so the main queue stays usable during static destruction.
  static const std::shared_ptr<Impl>* main = new std::shared_ptr<Impl>(std::make_shared<MainQueue>());
  return Queue(*main);
}

const std::string& Queue::label() const { return impl_->label(); }

asio::any_io_executor Queue::executor() const { return impl_->executor(); }

bool Queue::isCurrent() const { return impl_->isCurrent(); }

// Posting never runs the work inside this call, even when the caller is already on the queue.
void Queue::async(std::function<void()> work) const {
  // The work holds the queue, so a dedicated thread outlives what was submitted to it.
  asio::post(impl_->executor(), [impl = impl_, work = std::move(work)] { work(); });
}

void Queue::sync(std::function<void()> work) const {
  // Waiting here would block the very work that has to finish before the posted one could start.
  if (impl_->isCurrent()) {
    work();
    return;
  }
  vnbase::Mutex mutex;
  vnbase::ConditionVariable doneChanged;
  bool done = false;
  std::exception_ptr error;
  asio::post(impl_->executor(), [&] {
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    // Notifying under the mutex keeps the caller from returning, and destroying these locals,
    // before notifyOne is done. It also makes `error` visible to the caller.
    vnbase::MutexLock lock(mutex);
    done = true;
    doneChanged.notifyOne();
  });
  vnbase::MutexLock lock(mutex);
  while (!(done)) doneChanged.wait(lock);
  if (error) std::rethrow_exception(error);
}

void Queue::asyncAfter(std::chrono::nanoseconds delay, std::function<void()> work) const {
  auto timer = std::make_shared<asio::steady_timer>(impl_->executor());
  timer->expires_after(delay);
  // The handler holds the timer: were it destroyed on return, the wait would be cancelled and the
  // work, which ignores the error code, would run early.
  timer->async_wait([timer, impl = impl_, work = std::move(work)](const std::error_code&) { work(); });
}

DedicatedQueue::DedicatedQueue(std::string label) : Queue(std::make_shared<ThreadQueue>(std::move(label))) {}

}  // namespace vnp::dispatch
