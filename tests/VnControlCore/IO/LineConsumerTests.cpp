/*
 * Feeds byte chunks to a line consumer and compares the lines it hands to a callback, first with
 * synchronous delivery and then through a queue. Chunk borders carry no meaning: text is held back
 * until a line feed or the end of file completes it. With a queue, the results may be read only
 * after awaitFinishedConsuming has completed.
 */
#include <gtest/gtest.h>

#include "VnControlCore/IO/LineConsumer.h"
#include "tests/support/ByteView.h"
#include "tests/support/RunTask.h"

namespace {

using vn::testing::byteView;

using Lines = std::vector<std::string>;

// The callback keeps a reference to the caller's vector, which must outlive the consumer.
std::shared_ptr<vn::LineConsumer> synchronousInto(Lines& lines) {
  return vn::LineConsumer::withTextLines(vn::LineConsumer::Delivery::synchronous(),
                                         [&lines](const std::string& line) { lines.push_back(line); });
}

TEST(LineConsumer, CutsOnlyAtLineFeedsAndDeliversTheRestAtEndOfFile) {
  struct Case {
    std::vector<std::string_view> chunks;
    Lines beforeEnd;
    Lines afterEnd;
  };
  // In the first case "ab" waits, "c\nd" completes "abc", and "d" comes out only at the end of
  // file. Carriage returns stay in the line, and a line that is not valid UTF-8 arrives as the
  // text "non-utf8".
  const Case cases[] = {
      {{"ab", "c\nd"}, {"abc"}, {"abc", "d"}},        {{"x\n"}, {"x"}, {"x"}},
      {{"a\n\nb\n"}, {"a", "", "b"}, {"a", "", "b"}}, {{"a\r\n", "\r"}, {"a\r"}, {"a\r", "\r"}},
      {{"", "\xFFok\n"}, {"non-utf8"}, {"non-utf8"}}, {{}, {}, {}},
  };
  for (const Case& c : cases) {
    Lines lines;
    auto consumer = synchronousInto(lines);
    for (std::string_view chunk : c.chunks) consumer->consumeData(byteView(chunk));
    EXPECT_EQ(lines, c.beforeEnd);
    EXPECT_FALSE(consumer->finishedConsuming().hasHappened());
    consumer->consumeEndOfFile();
    EXPECT_EQ(lines, c.afterEnd);
    EXPECT_TRUE(consumer->finishedConsuming().hasHappened());
  }
}

TEST(LineConsumer, IgnoresEverythingAfterTheFirstEndOfFile) {
  Lines lines;
  auto consumer = synchronousInto(lines);
  consumer->consumeData(byteView("tail"));
  consumer->consumeEndOfFile();
  consumer->consumeData(byteView("late\n"));
  consumer->consumeEndOfFile();
  EXPECT_EQ(lines, Lines{"tail"});
}

TEST(LineConsumer, QueueDeliveryFinishesOnlyAfterTheLastCallbackReturned) {
  std::vector<vn::Bytes> lines;
  std::atomic<int> returned = 0;
  auto consumer = std::make_shared<vn::LineConsumer>(
      vn::LineConsumer::Delivery::queue(vn::LineConsumer::privateQueue()), [&](const vn::Bytes& line) {
        lines.push_back(line);
        returned.fetch_add(1);
      });
  std::string text;
  for (int line = 0; line < 500; ++line) text += std::to_string(line) + "\n";
  // Cut at odd places, so that lines span chunks.
  for (std::size_t offset = 0; offset < text.size(); offset += 7) {
    // The numbers make 1890 bytes, hence 270 chunks of 7, the first being "0\n1\n2\n3".
    consumer->consumeData(byteView(std::string_view(text).substr(offset, 7)));
  }
  consumer->consumeData(byteView("unterminated"));
  consumer->consumeEndOfFile();
  vn::testing::runTask(consumer->awaitFinishedConsuming());
  // The 500 numbered lines and the unterminated rest make 501 callbacks. Counting after push_back
  // means that a counted line is already stored.
  ASSERT_EQ(returned.load(), 501);
  for (int line = 0; line < 500; ++line) {
    EXPECT_EQ(std::string(lines[line].begin(), lines[line].end()), std::to_string(line));
  }
  EXPECT_EQ(std::string(lines[500].begin(), lines[500].end()), "unterminated");
}

}  // namespace
