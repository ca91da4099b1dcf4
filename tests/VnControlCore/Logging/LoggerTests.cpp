/*
 * Checks what the loggers write, which object each derivation returns and how messages are
 * trimmed. Consumer loggers write into a recording sink or a pipe, system loggers into a capturing
 * client, and composites pass messages on to both kinds. Deriving a logger by name, level or date
 * setting may give a new object or the same one, but the output still reaches the shared sink or
 * entry list, so the tests inspect the original sink or client after logging through derived
 * loggers.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <thread>

#include "VnControlCore/Logging/CompositeLogger.h"
#include "VnControlCore/Logging/ConsumerLogger.h"
#include "VnControlCore/Logging/LoggingDataConsumer.h"
#include "VnControlCore/Logging/OSLogLogger.h"
#include "tests/support/Pipe.h"
#include "tests/support/RecordingConsumer.h"

namespace {

using vn::ControlCoreLogLevel;
using vn::Logger;
using vn::testing::RecordingConsumer;

struct Entry {
  std::string subsystem;
  std::string category;
  vnp::oslog::Type type;
  std::string message;
  // Comparing all fields lets the tests match whole entry lists, so a missing, extra or reordered
  // entry fails too.
  bool operator==(const Entry&) const = default;
};

// A system-log handle that records entries; handles it creates record into the same list.
class CapturingClient : public vnp::oslog::Client {
 public:
  // The default argument is evaluated anew for each construction that omits it, so separately made
  // clients do not share a list.
  CapturingClient(std::string subsystem, std::string category,
                  std::shared_ptr<std::vector<Entry>> entries = std::make_shared<std::vector<Entry>>())
      : subsystem_(std::move(subsystem)), category_(std::move(category)), entries_(std::move(entries)) {}
  const std::string& subsystem() const override { return subsystem_; }
  const std::string& category() const override { return category_; }
  void log(vnp::oslog::Type type, std::string_view message) const override {
    // The method is const, yet it may append: constness covers the pointer, not the list it points
    // to. There is no lock, so logging through one family of handles has to stay on a single
    // thread.
    entries_->push_back({subsystem_, category_, type, std::string(message)});
  }
  vnp::oslog::ClientRef create(const std::string& subsystem, const std::string& category) const override {
    // Passing the list on lets a test read what a named logger wrote through the client it made at
    // the start.
    return std::make_shared<CapturingClient>(subsystem, category, entries_);
  }
  const std::vector<Entry>& entries() const { return *entries_; }

 private:
  std::string subsystem_;
  std::string category_;
  std::shared_ptr<std::vector<Entry>> entries_;
};

// Members are initialized in declaration order, so sink has to stay above logger, which is built
// from it.
struct LinesFixture {
  std::shared_ptr<RecordingConsumer> sink = std::make_shared<RecordingConsumer>();
  Logger logger = std::make_shared<vn::ConsumerLogger>(sink);
};

TEST(ConsumerLogger, WritesTheTrimmedMessageAfterTheNameAsOneChunk) {
  LinesFixture fixture;
  Logger named = fixture.logger->withName("sim");
  EXPECT_EQ(named->log("  ready \n"), named);
  named->log("two\nlines");
  fixture.logger->log("\tunnamed");
  // Trimming affects only the ends of the message: "  ready \n" becomes "ready", while the line
  // feed inside "two\nlines" stays. Name, text and closing line feed must arrive as one chunk.
  EXPECT_EQ(fixture.sink->chunkTexts(), (std::vector<std::string>{"[sim] ready\n", "[sim] two\nlines\n", "unnamed\n"}));
  EXPECT_EQ(named->name(), "sim");
  EXPECT_EQ(fixture.logger->name(), std::nullopt);
}

TEST(ConsumerLogger, LevelsAreTheSameLoggerAndStillWrite) {
  LinesFixture fixture;
  EXPECT_EQ(fixture.logger->debug(), fixture.logger);
  EXPECT_EQ(fixture.logger->error(), fixture.logger);
  EXPECT_EQ(fixture.logger->info(), fixture.logger);
  // A consumer logger has no levels to choose from: asking for debug gives the same object, which
  // still reports info and still writes.
  EXPECT_EQ(fixture.logger->debug()->level(), ControlCoreLogLevel::info);
  fixture.logger->debug()->log("detail");
  EXPECT_EQ(fixture.sink->chunkTexts(), std::vector<std::string>{"detail\n"});
}

TEST(ConsumerLogger, DatesComeAndGoWhileTheNameStays) {
  LinesFixture fixture;
  Logger dated = fixture.logger->withName("sim")->withDateFormatEnabled(true);
  dated->log("x");
  dated->withDateFormatEnabled(false)->log("y");
  auto chunks = fixture.sink->chunkTexts();
  ASSERT_EQ(chunks.size(), 2u);
  // The pattern wants date and time down to the millisecond and a zone offset such as +0200, then
  // the name. The exact time is left open because it changes with every run.
  EXPECT_TRUE(std::regex_match(chunks[0], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}[+-]\d{4} \[sim\] x\n)")))
      << chunks[0];
  EXPECT_EQ(chunks[1], "[sim] y\n");
}

TEST(Loggers, BlankMessagesWriteNothingAndReturnTheLogger) {
  LinesFixture fixture;
  auto client = std::make_shared<CapturingClient>("s", "");
  Logger composite = std::make_shared<vn::CompositeLogger>(std::vector<Logger>{
      fixture.logger, std::make_shared<vn::OSLogLogger>(client, std::nullopt, ControlCoreLogLevel::info)});
  // The last text is the UTF-8 form of U+2028, the line separator, which counts as blank although
  // it is not ASCII white space.
  for (const char* blank : {"", "   ", "\t\t", "\n\r\n", " \xE2\x80\xA8 "}) {
    EXPECT_EQ(fixture.logger->log(blank), fixture.logger);
    EXPECT_EQ(composite->log(blank), composite);
  }
  EXPECT_TRUE(fixture.sink->chunkTexts().empty());
  // The composite itself must drop blank messages, because an OSLogLogger given an empty text
  // directly does write an entry.
  EXPECT_TRUE(client->entries().empty());
}

TEST(CompositeLogger, HandsTheTrimmedMessageToEveryChildInOrder) {
  std::vector<std::string> order;
  LinesFixture first;
  auto client = std::make_shared<CapturingClient>("s", "");
  Logger composite = std::make_shared<vn::CompositeLogger>(std::vector<Logger>{
      first.logger, std::make_shared<vn::OSLogLogger>(client, std::nullopt, ControlCoreLogLevel::info)});
  // debug reaches the children: the system logger's entry has the debug type, while the consumer
  // logger writes as usual. The composite answers "multiple" for its own level.
  composite->debug()->log("  hello\n");
  EXPECT_EQ(first.sink->chunkTexts(), std::vector<std::string>{"hello\n"});
  EXPECT_EQ(client->entries(), (std::vector<Entry>{{"s", "", vnp::oslog::Type::debug, "hello"}}));
  EXPECT_EQ(composite->level(), ControlCoreLogLevel::multiple);
}

TEST(CompositeLogger, DerivationsReachEachChildAndTheCompositeStaysNameless) {
  LinesFixture fixture;
  auto client = std::make_shared<CapturingClient>("s", "");
  auto composite = std::make_shared<vn::CompositeLogger>(std::vector<Logger>{
      fixture.logger, std::make_shared<vn::OSLogLogger>(client, std::nullopt, ControlCoreLogLevel::info)});
  // Derivations return the general logger type, so the cast both proves that the result is still a
  // composite and gives access to its children.
  auto named = std::dynamic_pointer_cast<vn::CompositeLogger>(composite->withName("sim")->error());
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(named->name(), std::nullopt);
  ASSERT_EQ(named->loggers().size(), 2u);
  EXPECT_EQ(named->loggers()[0]->name(), "sim");
  EXPECT_EQ(named->loggers()[1]->name(), "sim");
  EXPECT_EQ(named->loggers()[1]->level(), ControlCoreLogLevel::error);
  auto dated = std::dynamic_pointer_cast<vn::CompositeLogger>(named->withDateFormatEnabled(true));
  ASSERT_NE(dated, nullptr);
  EXPECT_TRUE(std::dynamic_pointer_cast<vn::ConsumerLogger>(dated->loggers()[0])->dateFormatEnabled());
  EXPECT_EQ(named->description(), "CompositeLogger [ConsumerLogger, OSLogLogger]");

  Logger empty = std::make_shared<vn::CompositeLogger>(std::vector<Logger>{});
  EXPECT_EQ(empty->log("anything"), empty);
  // With no children, deriving and logging must still work and return a usable logger, even along
  // a whole chain of calls.
  EXPECT_EQ(empty->withName("n")->debug()->withDateFormatEnabled(true)->log("more")->name(), std::nullopt);
}

TEST(OSLogLogger, EveryMessageBecomesOneEntryOfTheLevelsType) {
  auto client = std::make_shared<CapturingClient>("com.quorvel.vncontrolcore", "");
  Logger logger = std::make_shared<vn::OSLogLogger>(client, std::nullopt, ControlCoreLogLevel::info);
  // Unlike the consumer logger, this one neither trims nor drops anything: " raw " keeps its
  // blanks and the empty text becomes an entry of its own.
  EXPECT_EQ(logger->log(" raw "), logger);
  logger->log("");
  logger->debug()->log("d");
  logger->error()->log("e");
  // The level "multiple" has no entry type of its own and is written with the default type.
  std::make_shared<vn::OSLogLogger>(client, std::nullopt, ControlCoreLogLevel::multiple)->log("m");
  using vnp::oslog::Type;
  EXPECT_EQ(client->entries(), (std::vector<Entry>{{"com.quorvel.vncontrolcore", "", Type::info, " raw "},
                                                   {"com.quorvel.vncontrolcore", "", Type::info, ""},
                                                   {"com.quorvel.vncontrolcore", "", Type::debug, "d"},
                                                   {"com.quorvel.vncontrolcore", "", Type::error, "e"},
                                                   {"com.quorvel.vncontrolcore", "", Type::defaultType, "m"}}));
}

TEST(OSLogLogger, ANameMakesANewHandleWithThatCategoryAndDatesChangeNothing) {
  auto client = std::make_shared<CapturingClient>("com.quorvel.vncontrolcore", "");
  Logger logger = std::make_shared<vn::OSLogLogger>(client, std::nullopt, ControlCoreLogLevel::debug);
  EXPECT_EQ(logger->withDateFormatEnabled(true), logger);
  // The name becomes the category of a handle made from the first one. The subsystem carries over,
  // as does the level, and info below changes the level without losing the name.
  Logger named = logger->withName("UDID-1");
  EXPECT_EQ(named->name(), "UDID-1");
  EXPECT_EQ(named->level(), ControlCoreLogLevel::debug);
  EXPECT_EQ(named->info()->name(), "UDID-1");
  named->info()->log("hi");
  EXPECT_EQ(client->entries(),
            (std::vector<Entry>{{"com.quorvel.vncontrolcore", "UDID-1", vnp::oslog::Type::info, "hi"}}));
}

TEST(LoggingDataConsumer, LogsEachUsefulChunkAsOneMessage) {
  auto client = std::make_shared<CapturingClient>("s", "");
  vn::LoggingDataConsumer consumer(std::make_shared<vn::OSLogLogger>(client, std::nullopt, ControlCoreLogLevel::info));
  // Only line breaks are trimmed from the ends, so " two\r\nlines\t\n" keeps its leading blank and
  // its tab. The bare line feed, the empty chunk, the invalid UTF-8 and the lone U+2029 leave
  // nothing to log, which makes two messages from six chunks.
  for (std::string_view chunk : {"\n\nabc\n", "\n", "", "\xFF\n", " two\r\nlines\t\n", "\xE2\x80\xA9"}) {
    consumer.consumeData(vn::ByteView(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()));
  }
  consumer.consumeEndOfFile();
  ASSERT_EQ(client->entries().size(), 2u);
  EXPECT_EQ(client->entries()[0].message, "abc");
  EXPECT_EQ(client->entries()[1].message, " two\r\nlines\t");
}

TEST(ConsumerLogger, AFamilyLoggingFromManyThreadsWritesWholeLines) {
  vn::testing::Pipe pipe;
  std::string received;
  std::thread reader([&] { received = pipe.receiveAll(); });
  {
    // The logger takes over the pipe's write end and is told to close it. The inner block ends the
    // lives of all the loggers, without which the reader would not see the end of input.
    Logger logger = std::make_shared<vn::ConsumerLogger>(pipe.takeWrite(), true);
    // Longer than the pipe's atomic write size, so only the shared lock keeps lines whole.
    const std::string payload(6000, 'p');
    std::vector<std::thread> writers;
    for (Logger member : {logger, logger->withName("a"), logger->withName("b")->withDateFormatEnabled(true)}) {
      // Each thread holds its own copy of the logger pointer, but the payload only by reference,
      // so the threads must be joined before the block ends.
      writers.emplace_back([member, &payload] {
        for (int line = 0; line < 100; ++line) member->log(payload);
      });
    }
    for (auto& writer : writers) writer.join();
  }
  // The last logger of the family is gone, and with it the writer that owned the descriptor.
  reader.join();

  const std::string payload(6000, 'p');
  // A date is accepted only in front of "[b] ", since only that member has dates enabled. The
  // empty last alternative stands for the unnamed logger.
  std::regex prefix(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}[+-]\d{4} )?\[b\] |\[a\] |)");
  std::size_t lines = 0;
  std::size_t start = 0;
  for (std::size_t end; (end = received.find('\n', start)) != std::string::npos; start = end + 1, ++lines) {
    std::string line = received.substr(start, end - start);
    // This must hold before the subtraction below, which would wrap around to a huge value for a
    // shorter line.
    ASSERT_GE(line.size(), payload.size()) << "line " << lines;
    std::size_t split = line.size() - payload.size();
    ASSERT_EQ(line.substr(split), payload) << "line " << lines;
    ASSERT_TRUE(std::regex_match(line.substr(0, split), prefix)) << "line " << lines << ": " << line.substr(0, 40);
  }
  // After the last line feed, start points just past it, so equality means that no unfinished line
  // is left over.
  EXPECT_EQ(start, received.size());
  // Three loggers with 100 messages each make 300 lines.
  EXPECT_EQ(lines, 300u);
}

}  // namespace
