/*
 * Checks a stream of ints that holds at most one undelivered element. A producer calls yield and
 * finish, a consumer awaits next, and a termination handler is told how the stream ended. The
 * tests either run a coroutine to its end with runTask, or spawn a consumer on a strand of its own
 * and feed it from the test thread.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "VnControlCore/Async/NewestStream.h"
#include "VnControlCore/Async/TaskHandle.h"
#include "tests/support/RunTask.h"
#include "tests/support/Thrown.h"

namespace {

using vn::Strand;
using vn::Task;
using vn::testing::raisesCancellation;
using vn::testing::runTask;
using Stream = vn::NewestStream<int>;

// Collects elements until next() gives an empty optional, which marks the end. An error or
// cancellation from next() leaves the loop and drops what was collected. The stream is taken as a
// shared_ptr by value so that it lives as long as the coroutine.
Task<std::vector<int>> drain(std::shared_ptr<Stream> stream) {
  std::vector<int> seen;
  for (;;) {
    std::optional<int> next = co_await stream->next();
    if (!next) co_return seen;
    seen.push_back(*next);
  }
}

TEST(NewestStreamTests, KeepsOnlyTheNewestUndeliveredElementAndDeliversItBeforeTheEnd) {
  auto stream = std::make_shared<Stream>();
  std::vector<Stream::Termination> ended;
  stream->setOnTermination([&](Stream::Termination how) { ended.push_back(how); });
  // Nobody takes elements yet, so 2 replaces 1 and 3 replaces 2.
  stream->yield(1);
  stream->yield(2);
  stream->yield(3);
  EXPECT_EQ(runTask(stream->next()), 3);
  stream->yield(4);
  // The 4 is still undelivered here and must survive the end. The second finish and the late
  // yield(5) change nothing: drain sees {4} and the handler has run once.
  stream->finish();
  stream->finish();
  stream->yield(5);
  EXPECT_EQ(runTask(drain(stream)), std::vector<int>{4});
  EXPECT_EQ(ended, std::vector<Stream::Termination>{Stream::Termination::finished});
}

using Acks = std::vector<std::shared_ptr<vn::AsyncEvent<int>>>;

// Takes elements one by one and acknowledges each, until the stream ends or fails.
Task<void> acknowledge(std::shared_ptr<Stream> stream, Acks acks) {
  for (const auto& ack : acks) {
    std::optional<int> next = co_await stream->next();
    ack->happen(next.value_or(-1));
  }
  std::optional<int> last = co_await stream->next();
  EXPECT_FALSE(last);
}

TEST(NewestStreamTests, AParkedConsumerWakesForEachValueAndForAFailure) {
  auto stream = std::make_shared<Stream>();
  Acks acks;
  for (int i = 0; i < 3; ++i) acks.push_back(std::make_shared<vn::AsyncEvent<int>>());
  auto consumer = vn::spawn(Strand(), acknowledge(stream, acks));
  for (int i = 0; i < 3; ++i) {
    // Each value must be acknowledged before the next yield, or a newer value could replace it
    // undelivered and the numbers would no longer match.
    stream->yield(i + 1);
    EXPECT_EQ(runTask(acks[i]->wait()), i + 1);
  }
  // All three acks are used up, so the error comes out of the consumer's last next(), before its
  // EXPECT_FALSE is reached.
  stream->finish(std::make_exception_ptr(std::runtime_error("source failed")));
  EXPECT_THROW(runTask(consumer.value()), std::runtime_error);
}

TEST(NewestStreamTests, CancellingTheConsumerEndsTheStreamAsCancelled) {
  auto stream = std::make_shared<Stream>();
  std::optional<Stream::Termination> ended;
  stream->setOnTermination([&](Stream::Termination how) { ended = how; });
  auto consumer = vn::spawn(Strand(), drain(stream));
  consumer.cancel();
  EXPECT_TRUE(raisesCancellation([&] { runTask(consumer.value()); }));
  EXPECT_EQ(ended, Stream::Termination::cancelled);
  stream->yield(1);
  EXPECT_EQ(runTask(stream->next()), std::nullopt);
  // A handler set after the end runs at once.
  std::optional<Stream::Termination> late;
  stream->setOnTermination([&](Stream::Termination how) { late = how; });
  EXPECT_EQ(late, Stream::Termination::cancelled);
}

TEST(NewestStreamTests, DroppingAnUnfinishedStreamCountsAsCancelled) {
  std::optional<Stream::Termination> ended;
  {
    Stream stream;
    stream.setOnTermination([&](Stream::Termination how) { ended = how; });
  }
  EXPECT_EQ(ended, Stream::Termination::cancelled);
}

}  // namespace
