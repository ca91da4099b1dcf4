/*
 * Checks the sinks that take bytes in chunks through consumeData and are finished by
 * consumeEndOfFile. A composite passes calls on to its children, an AccumulatingBuffer keeps what
 * arrives, with an optional bound, and a ConsumableBuffer lets the caller take pieces off the
 * front. End of file makes finishedConsuming happen, which is what awaitFinishedConsuming waits
 * for.
 */
#include <gtest/gtest.h>

#include "VnControlCore/Async/TaskHandle.h"
#include "VnControlCore/IO/AccumulatingBuffer.h"
#include "VnControlCore/IO/CompositeDataConsumer.h"
#include "tests/support/ByteView.h"
#include "tests/support/RunTask.h"
#include "tests/support/Thrown.h"

namespace {

using vn::testing::raisesCancellation;

using vn::testing::byteView;

// Writes every call of several sinks into one journal, in order, empty chunks included.
class JournalConsumer : public vn::DataConsumer {
 public:
  explicit JournalConsumer(std::string name, std::vector<std::string>& journal) : name_(name), journal_(journal) {}
  void consumeData(vn::ByteView data) override {
    journal_.push_back(name_ + ":" + std::string(data.begin(), data.end()));
  }
  void consumeEndOfFile() override { journal_.push_back(name_ + ":EOF"); }

 private:
  std::string name_;
  // Held by reference so that calls on different consumers land in one ordered list; the vector
  // must outlive them.
  std::vector<std::string>& journal_;
};

TEST(CompositeDataConsumer, HandsEveryCallToEachChildInOrderThenHappens) {
  std::vector<std::string> journal;
  vn::CompositeDataConsumer composite(
      {std::make_shared<JournalConsumer>("a", journal), std::make_shared<JournalConsumer>("b", journal)});
  composite.consumeData(byteView("x"));
  // An empty chunk is not filtered out: it shows in the journal as "a:" and "b:".
  composite.consumeData(byteView(""));
  EXPECT_FALSE(composite.finishedConsuming().hasHappened());
  composite.consumeEndOfFile();
  EXPECT_TRUE(composite.finishedConsuming().hasHappened());
  EXPECT_EQ(journal, (std::vector<std::string>{"a:x", "b:x", "a:", "b:", "a:EOF", "b:EOF"}));
  EXPECT_EQ(composite.consumption(), vn::DataConsumption::unspecified());

  // With no children, the composite still finishes at its own end of file.
  vn::CompositeDataConsumer empty({});
  empty.consumeEndOfFile();
  EXPECT_TRUE(empty.finishedConsuming().hasHappened());
}

TEST(CompositeDataConsumer, DescribesItsChildren) {
  auto buffer = std::make_shared<vn::AccumulatingBuffer>();
  buffer->consumeData(byteView("abc"));
  vn::CompositeDataConsumer composite({std::make_shared<vn::NullDataConsumer>(), buffer});
  EXPECT_EQ(composite.description(), "Composite Consumer [Null Consumer, Accumulating Buffer 3 Bytes]");
  EXPECT_EQ(vn::CompositeDataConsumer({}).description(), "Composite Consumer []");
}

// Does no work itself. Running it on a strand and waiting for it ensures that whatever was queued
// there earlier has had its turn.
vn::Task<void> nothing() { co_return; }

TEST(DataConsumerLifecycle, AwaitingReturnsOnceFinishedAndACancelledWaitLeavesTheSinkAlone) {
  auto sink = std::make_shared<vn::CompositeDataConsumer>(std::vector<std::shared_ptr<vn::DataConsumer>>{});
  vn::Strand strand;
  vn::TaskHandle<void> waiter = vn::spawn(strand, sink->awaitFinishedConsuming());
  vn::testing::runTask(nothing(), strand);  // the strand runs in order: the waiter is parked by now
  waiter.cancel();
  EXPECT_TRUE(raisesCancellation([&] { vn::testing::runTask(waiter.value()); }));
  EXPECT_FALSE(sink->finishedConsuming().hasHappened());
  sink->consumeEndOfFile();
  // Returns because the end of file has already happened; a wait that begins late must not miss
  // it.
  vn::testing::runTask(sink->awaitFinishedConsuming());
}

TEST(AccumulatingBuffer, ABoundKeepsOnlyTheNewestBytes) {
  auto bounded = vn::AccumulatingBuffer::withCapacity(5);
  bounded->consumeData(byteView("abc"));
  // Three bytes plus five make eight, so the oldest three, "abc", are dropped to fit the bound of
  // 5.
  bounded->consumeData(byteView("defgh"));
  EXPECT_EQ(bounded->data(), vn::Bytes({'d', 'e', 'f', 'g', 'h'}));
  vn::AccumulatingBuffer tail(5);
  // One chunk can exceed the bound by itself: of these 12 bytes only the last 5 stay.
  tail.consumeData(byteView("0123456789ab"));
  EXPECT_EQ(tail.data(), vn::Bytes({'7', '8', '9', 'a', 'b'}));
  // A bound of zero is refused instead of giving a buffer that keeps nothing.
  EXPECT_THROW(vn::AccumulatingBuffer::withCapacity(0), std::invalid_argument);
}

TEST(AccumulatingBuffer, KeepsEverythingUntilEndOfFile) {
  vn::AccumulatingBuffer buffer;
  std::string large(100000, 'z');
  buffer.consumeData(byteView(large));
  buffer.consumeData(byteView("!"));
  buffer.consumeEndOfFile();
  // Data after end of file is ignored: the size stays at 100000 + 1, without these four bytes.
  buffer.consumeData(byteView("late"));
  EXPECT_TRUE(buffer.finishedConsuming().hasHappened());
  EXPECT_EQ(buffer.data().size(), 100001u);
  EXPECT_EQ(buffer.description(), "Accumulating Buffer 100001 Bytes");
}

TEST(AccumulatingBuffer, LinesSplitAtEveryNewlineCharacter) {
  using Lines = std::vector<std::string>;
  struct Case {
    std::string_view bytes;
    Lines lines;
  };
  // Carriage return and line feed count as two separators, so "\r\n" leaves an empty line between
  // them. A trailing newline yields a final empty line, and no bytes at all yield one. E2 80 A8 is
  // the UTF-8 form of the Unicode line separator and splits once. Bytes that are not valid UTF-8
  // give no lines at all, not even the valid "ok".
  const Case cases[] = {
      {"a\nb\n", {"a", "b", ""}},     {"a\r\nb", {"a", "", "b"}}, {"", {""}},
      {"x\xE2\x80\xA8y", {"x", "y"}}, {"ok\n\xFF", {}},
  };
  for (const Case& c : cases) {
    vn::AccumulatingBuffer buffer;
    buffer.consumeData(byteView(c.bytes));
    EXPECT_EQ(buffer.lines(), c.lines) << ::testing::PrintToString(c.bytes);
  }
}

TEST(ConsumableBuffer, TakesOutLengthsAndTerminatedPieces) {
  vn::ConsumableBuffer buffer;
  buffer.consumeData(byteView("xy"));
  // Asking for more than is held takes nothing out. "xy" stays, so once "zwv" arrives the first
  // three bytes are x, y and z.
  EXPECT_EQ(buffer.consumeLength(3), std::nullopt);
  EXPECT_EQ(buffer.consumeLength(0), vn::Bytes());
  buffer.consumeData(byteView("zwv"));
  EXPECT_EQ(buffer.consumeLength(3), vn::Bytes({'x', 'y', 'z'}));
  EXPECT_EQ(buffer.data(), vn::Bytes({'w', 'v'}));

  vn::ConsumableBuffer lines;
  EXPECT_EQ(lines.consumeUntil(byteView("\r\n")), std::nullopt);
  lines.consumeData(byteView("x\r\ny"));
  // An empty terminator matches nothing, so no bytes are taken.
  EXPECT_EQ(lines.consumeUntil(byteView("")), std::nullopt);
  // The terminator is removed together with the piece but not returned, which leaves only "y".
  EXPECT_EQ(lines.consumeUntil(byteView("\r\n")), vn::Bytes({'x'}));
  EXPECT_EQ(lines.consumeUntil(byteView("\r\n")), std::nullopt);
  EXPECT_EQ(lines.data(), vn::Bytes({'y'}));
  EXPECT_EQ(lines.description(), "Consumable Buffer 1 Bytes");
}

TEST(ConsumableBuffer, LineStringsKeepCarriageReturnsAndDropInvalidLines) {
  vn::ConsumableBuffer buffer;
  buffer.consumeData(byteView("no line feed"));
  EXPECT_EQ(buffer.consumeLineString(), std::nullopt);
  // A failed take keeps the partial line, so the next chunk can complete it.
  EXPECT_EQ(buffer.data().size(), 12u);
  buffer.consumeData(byteView("\r\n\xFF\nlast\n"));
  EXPECT_EQ(buffer.consumeLineString(), "no line feed\r");
  // A nullopt does not prove that the lines have run out: "last" is still waiting behind this one.
  EXPECT_EQ(buffer.consumeLineString(), std::nullopt);  // the invalid line, gone all the same
  EXPECT_EQ(buffer.consumeLineData(), vn::Bytes({'l', 'a', 's', 't'}));
  EXPECT_EQ(buffer.consumeCurrentData(), vn::Bytes());

  buffer.consumeData(byteView("t\xC3\xA9"));
  EXPECT_EQ(buffer.consumeCurrentString(), "t\xC3\xA9");
  // C3 alone is the first half of a two-byte UTF-8 character. The text is refused, yet the byte is
  // removed all the same.
  buffer.consumeData(byteView("\xC3"));
  EXPECT_EQ(buffer.consumeCurrentString(), std::nullopt);
  EXPECT_TRUE(buffer.data().empty());
}

}  // namespace
