/*
 * Feeds crash reports to the two parsers and checks the fields that come back. The JSON parser is
 * tested by taking a real report apart into header and body, changing one key, joining the two
 * again and reading a single field of the result. The plain text parser gets short texts that
 * probe its line rules. Both are lenient: absent or mistyped values become -1, an empty string or
 * the current time, and the JSON parser throws only when the text is not JSON objects.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "VnControlCore/Crashes/CrashLogParser.h"
#include "VnControlCore/Crashes/CrashReportDateFormatter.h"
#include "VnControlCore/Text/JSONReadError.h"
#include "tests/VnControlCore/integration/Crashes/CrashReportFiles.h"

namespace {

using nlohmann::json;
using vn::ParsedCrashLog;
using Clock = std::chrono::system_clock;

// Binary mode keeps line ends as stored. A file that cannot be opened gives an empty string, and
// the failure then shows in the caller's checks.
std::string fixture(const std::string& name) {
  std::ifstream file(std::string(VN_SOURCE_DIR) + "/tests/fixtures/crash-reports/" + name, std::ios::binary);
  std::stringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

// The simulator application report's header line and body.
std::pair<std::string, json> applicationReport() {
  // The header stays text and the body becomes JSON, split at the first line break. Tests can thus
  // edit the body and still join the two as a report.
  const std::string text = fixture("Crasher-2026-12-14-101530.ips");
  const std::size_t lineEnd = text.find('\n');
  return {text.substr(0, lineEnd), json::parse(text.substr(lineEnd + 1))};
}

// The name column of a trace line: padded to 30, then a tab. "Crasher" has 7 letters and gets 23
// spaces. The maximum keeps resize from cutting longer names. It counts bytes, so it suits ASCII
// names only.
std::string column(std::string name) {
  name.resize(std::max<std::size_t>(name.size(), 30), ' ');
  return name + "\t";
}

Clock::time_point utc(int seconds, int milliseconds) {
  // 2026-12-14 10:15:00 UTC
  return Clock::time_point(std::chrono::seconds(1797243300 + seconds)) + std::chrono::microseconds(milliseconds * 1000);
}

TEST(ConcatedJSONCrashLogParser, ReadsTheApplicationReport) {
  const ParsedCrashLog parsed = vn::ConcatedJSONCrashLogParser().parse(fixture("Crasher-2026-12-14-101530.ips"));
  EXPECT_EQ(parsed.processName, "Crasher");
  EXPECT_EQ(parsed.identifier, "com.example.crasher");
  EXPECT_EQ(parsed.processIdentifier, 48213);
  EXPECT_EQ(parsed.parentProcessName, "launchd_sim");
  EXPECT_EQ(parsed.parentProcessIdentifier, 47790);
  EXPECT_EQ(parsed.coalitionName, "com.apple.CoreSimulator.SimDevice.4F1C2D3E-5A6B-4C7D-8E9F-0A1B2C3D4E5F");
  EXPECT_TRUE(parsed.executablePath.ends_with("/Crasher.app/Crasher"));
  EXPECT_EQ(parsed.exceptionDescription, "EXC_BAD_ACCESS SIGSEGV KERN_INVALID_ADDRESS at 0x0000000000000000");
  // Frames are joined by line breaks, with none after the last.
  EXPECT_EQ(parsed.crashedThreadDescription, column("Crasher") + "crash_now\n" + column("Crasher") + "main\n" +
                                                 column("dyld_sim") + "start_sim\n" + column("dyld") + "start");
  // The report's time has four fractional digits, .1234, so the last one adds 400 microseconds to
  // the 123 milliseconds.
  EXPECT_EQ(parsed.date, utc(30, 123) + std::chrono::microseconds(400));
}

// Each row alters the header or body of a good report and names the one field to read back, so a
// failure points to a single rule.
TEST(ConcatedJSONCrashLogParser, OneKeyChangedAtATime) {
  using Change = std::function<void(json & header, json & body)>;
  using Field = std::function<std::string(const ParsedCrashLog&)>;
  const Field identifier = [](const ParsedCrashLog& p) { return p.identifier; };
  const Field pid = [](const ParsedCrashLog& p) { return std::to_string(p.processIdentifier); };
  const Field parentPid = [](const ParsedCrashLog& p) { return std::to_string(p.parentProcessIdentifier); };
  const Field exception = [](const ParsedCrashLog& p) { return p.exceptionDescription; };
  const Field trace = [](const ParsedCrashLog& p) { return p.crashedThreadDescription; };
  const Field name = [](const ParsedCrashLog& p) { return p.processName; };
  // Returns a reference, so assigning to it replaces the frames in the body. Thread 0 is the one
  // whose trace is reported, as the row that clears its flag shows.
  auto frames = [](json& body) -> json& { return body["threads"][0]["frames"]; };
  struct Case {
    const char* label;
    Change change;
    Field field;
    std::string expected;
  };
  // Numbers in these rows: -12.9 is cut to -12. 2^32 + 5 keeps its low 32 bits and gives 5. 1e300
  // does not fit 64 bits and is treated like a wrong type, giving -1. A body value of the wrong
  // type also gives -1, so a string pid is not converted.
  const Case cases[] = {
      {"no bundle information: the process name",
       [](json& h, json& b) {
         // Both sources of a bundle identifier have to go, or the remaining one would be used
         // before the process name.
         b.erase("bundleInfo");
         h.erase("bundleID");
       },
       identifier, "Crasher"},
      {"bundleInfo wins over bundleID", [](json&, json& b) { b["bundleID"] = "other"; }, identifier,
       "com.example.crasher"},
      {"bundleInfo without the identifier: bundleID",
       [](json&, json& b) {
         // The bundleInfo object is still there, so this shows that the fallback depends on the
         // inner key and not on the object.
         b["bundleInfo"].erase("CFBundleIdentifier");
         b["bundleID"] = "com.example.fallback";
       },
       identifier, "com.example.fallback"},
      {"bundleID only in the header", [](json&, json& b) { b.erase("bundleInfo"); }, identifier, "com.example.crasher"},
      {"the body wins over the header", [](json& h, json&) { h["pid"] = 1; }, pid, "48213"},
      {"a header key the body lacks",
       [](json& h, json& b) {
         // The header is consulted key by key, only for what the body lacks.
         b.erase("pid");
         h["pid"] = 1;
       },
       pid, "1"},
      {"a pid of the wrong type", [](json&, json& b) { b["pid"] = "48213"; }, pid, "-1"},
      {"a process name of the wrong type", [](json&, json& b) { b["procName"] = 7; }, name, ""},
      {"a fraction cut toward zero", [](json&, json& b) { b["pid"] = -12.9; }, pid, "-12"},
      {"kept to 32 bits", [](json&, json& b) { b["pid"] = (std::int64_t{1} << 32) + 5; }, pid, "5"},
      {"a boolean is a number", [](json&, json& b) { b["parentPid"] = true; }, parentPid, "1"},
      {"beyond 64 bits: the wrong type", [](json&, json& b) { b["parentPid"] = 1e300; }, parentPid, "-1"},
      {"an exception with only a signal",
       [](json&, json& b) {
         // The type is missing, but the space that joins it to the signal remains, hence the
         // leading space in the expected text.
         b["exception"] = {{"signal", "SIGABRT"}};
       },
       exception, " SIGABRT"},
      {"no exception", [](json&, json& b) { b.erase("exception"); }, exception, ""},
      {"an exception of the wrong type", [](json&, json& b) { b["exception"] = "EXC_CRASH"; }, exception, ""},
      {"names of 29 and 30 characters",
       [&](json&, json& b) {
         // Straddles the column width: 29 characters get one space, 30 get none, and both are
         // followed by the tab.
         b["usedImages"] = json::array({{{"name", std::string(29, 'a')}}, {{"name", std::string(30, 'b')}}});
         frames(b) = json::array({{{"imageIndex", 0}, {"symbol", "f"}}, {{"imageIndex", 1}, {"symbol", "g"}}});
       },
       trace, std::string(29, 'a') + " \tf\n" + std::string(30, 'b') + "\tg"},
      {"a name counted by characters",
       [&](json&, json& b) {
         // "café" is 4 characters in 5 bytes. Padding by characters needs 26 spaces, where
         // column() would add 25, so the expected text is written out.
         b["usedImages"] = json::array({{{"name", "caf\xC3\xA9"}}});
         frames(b) = json::array({{{"symbol", "f"}}});
       },
       trace, "caf\xC3\xA9" + std::string(26, ' ') + "\tf"},
      {"an image without a name moves the later ones up",
       [&](json&, json& b) {
         // Nameless images are dropped before indexes are applied, so index 0 finds "second".
         b["usedImages"] = json::array({{{"path", "/x"}}, {{"name", "second"}}});
         frames(b) = json::array({{{"imageIndex", 0}, {"symbol", "f"}}});
       },
       trace, column("second") + "f"},
      {"no imageIndex: the first image",
       [&](json&, json& b) {
         frames(b) = json::array({{{"symbol", "f"}}});
       },
       trace, column("Crasher") + "f"},
      {"an index at the end, a negative and a huge one",
       [&](json&, json& b) {
         // Frames with an unusable index keep their symbol and lose the name column. 2^40 has zero
         // in its low 32 bits, so cutting it to 32 bits would wrongly select the first image.
         frames(b) = json::array({{{"imageIndex", 4}, {"symbol", "f"}},
                                  {{"imageIndex", -1}, {"symbol", "g"}},
                                  {{"imageIndex", std::int64_t{1} << 40}, {"symbol", "h"}}});
       },
       trace, "f\ng\nh"},
      {"a frame without a symbol",
       [&](json&, json& b) {
         // Without a symbol the frame adds its column but no line break, so the next frame
         // continues on the same line.
         frames(b) = json::array({{{"imageIndex", 1}}, {{"imageIndex", 0}, {"symbol", "f"}}});
       },
       trace, column("dyld_sim") + column("Crasher") + "f"},
      {"no triggered thread", [](json&, json& b) { b["threads"][0]["triggered"] = false; }, trace, ""},
      {"two triggered threads: the first",
       [](json&, json& b) {
         // Numbers serve as booleans here: 0 switches the first thread off and 1 marks the second,
         // whose frame is then reported.
         b["threads"][0]["triggered"] = 0;
         b["threads"][1]["triggered"] = 1;
       },
       trace, column("libsystem_kernel.dylib") + "__workq_kernreturn"},
      {"a thread that is not an object spoils the array", [](json&, json& b) { b["threads"].push_back(1); }, trace, ""},
      {"frames that are not an array", [&](json&, json& b) { frames(b) = "none"; }, trace, ""},
  };
  const auto [baseHeader, baseBody] = applicationReport();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Fresh copies for each row, so one change cannot leak into the next.
    json header = json::parse(baseHeader), body = baseBody;
    c.change(header, body);
    // The header must stay on a single line, since a line break divides it from the body. The body
    // may span many.
    const ParsedCrashLog parsed = vn::ConcatedJSONCrashLogParser().parse(header.dump() + "\n" + body.dump(2));
    EXPECT_EQ(c.field(parsed), c.expected);
  }
}

// Members the parse does not read, however many and wherever they are, change nothing it reads.
TEST(ConcatedJSONCrashLogParser, MembersItDoesNotReadChangeNothing) {
  const auto [header, body] = applicationReport();
  json crowded = body;
  for (int i = 0; i < 2000; ++i) {
    // The added objects hold keys that the parser does read, but one level down, where they must
    // not be taken for the real ones.
    crowded["k" + std::to_string(i)] = {{"procName", "other"}, {"pid", i}};
    crowded["exception"]["k" + std::to_string(i)] = i;
  }
  for (json& thread : crowded["threads"]) {
    thread["unread"] = json::array({1, 2});
    // A nested symbol likewise must not replace the frame's own.
    for (json& frame : thread["frames"]) frame["unread"] = {{"symbol", "other"}};
  }
  // Formatted in the same way as the crowded report, so the added members are the only difference.
  const ParsedCrashLog plain = vn::ConcatedJSONCrashLogParser().parse(header + "\n" + body.dump(2));
  const ParsedCrashLog parsed = vn::ConcatedJSONCrashLogParser().parse(header + "\n" + crowded.dump(2));
  EXPECT_EQ(parsed.processName, plain.processName);
  EXPECT_EQ(parsed.identifier, plain.identifier);
  EXPECT_EQ(parsed.processIdentifier, plain.processIdentifier);
  EXPECT_EQ(parsed.exceptionDescription, plain.exceptionDescription);
  EXPECT_EQ(parsed.crashedThreadDescription, plain.crashedThreadDescription);
  EXPECT_EQ(parsed.date, plain.date);
  // Guards the comparison above, which two empty traces would also satisfy.
  EXPECT_FALSE(plain.crashedThreadDescription.empty());
}

// Every frame repeats its image's name, which the report spells once: the trace stays within a few
// times the report (and the line that says how many frames it leaves out), its frames whole.
TEST(ConcatedJSONCrashLogParser, ATraceRepeatingALongNameStaysInProportionToItsReport) {
  // One e with 4000 combining accents is 8001 bytes but a single character, so it gets 29 spaces
  // of padding. A size limit counted in characters would miss it.
  std::string oneCharacter = "e";
  for (int i = 0; i < 4000; ++i) oneCharacter += "\xCC\x81";
  struct Case {
    std::string name;
    std::string column;
  };
  const Case cases[] = {{std::string(8000, 'n'), std::string(8000, 'n') + "\t"},
                        {oneCharacter, oneCharacter + std::string(29, ' ') + "\t"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 3));
    // One image, named once, and 2000 frames that refer to it. Written out in full, the trace
    // would take about 16 million bytes.
    const std::string report = vn::testing::jsonCrashReportNamingOneImage(c.name, 2000);
    const std::string trace = vn::ConcatedJSONCrashLogParser().parse(report).crashedThreadDescription;
    // The 32 extra bytes leave room for the closing line with the number of frames left out.
    EXPECT_LE(trace.size(), 4 * report.size() + 32);
    // The frames have no symbols, so their columns follow one another directly. Fatal, because the
    // count below relies on this layout.
    ASSERT_TRUE(trace.starts_with(c.column + c.column));
    // Each frame shown contributes exactly one tab, so counting tabs counts frames.
    const auto shown = static_cast<std::size_t>(std::count(trace.begin(), trace.end(), '\t'));
    // The text before the final line ends in a complete column, so no frame is cut in the middle,
    // and shown plus omitted frames make 2000.
    EXPECT_TRUE(trace.ends_with(c.column + "\n" + std::to_string(2000 - shown) + " more frames"));
  }
}

TEST(ConcatedJSONCrashLogParser, CaptureTimes) {
  struct Case {
    const char* captureTime;
    std::optional<Clock::time_point> date;  // absent: the moment of parsing
  };
  // 11:15:30 at +0100 is 10:15:30 UTC, so the offset is applied. The last row has the form of a
  // date, but its year is outside the range used, and it is handled like text that is no date at
  // all.
  const Case cases[] = {
      {"2026-12-14 10:15:30.123 +0000", utc(30, 123)},
      {"2026-12-14 10:15:30.1234 +0000", utc(30, 123) + std::chrono::microseconds(400)},
      {"2026-12-14 11:15:30.500 +0100", utc(30, 500)},
      {"yesterday", std::nullopt},
      {"99999999-12-14 10:15:30.000 +0000", std::nullopt},
  };
  auto [header, body] = applicationReport();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.captureTime);
    body["captureTime"] = c.captureTime;
    // Taken before parsing, so a fallback date must lie between this moment and the one read
    // afterwards.
    const auto before = Clock::now();
    const ParsedCrashLog parsed = vn::ConcatedJSONCrashLogParser().parse(header + "\n" + body.dump());
    if (c.date) {
      EXPECT_EQ(parsed.date, *c.date);
    } else {
      EXPECT_GE(parsed.date, before);
      EXPECT_LE(parsed.date, Clock::now());
    }
  }
}

TEST(ConcatedJSONCrashLogParser, FailsOnlyWhenTheTextIsNotJSONObjects) {
  auto [header, body] = applicationReport();
  const std::string whole = header + "\n" + body.dump(2);
  // Half the text leaves the body's braces unclosed.
  EXPECT_THROW(vn::ConcatedJSONCrashLogParser().parse(whole.substr(0, whole.size() / 2)), vn::JSONReadError);
  // A single empty object is enough to parse. Its missing pid is -1, which tells it apart from a
  // real 0.
  const ParsedCrashLog empty = vn::ConcatedJSONCrashLogParser().parse("{}");
  EXPECT_EQ(empty.processIdentifier, -1);
  EXPECT_EQ(empty.processName, "");
}

TEST(PlainTextCrashLogParser, ReadsTheKeyedLinesOfTheFirstTwenty) {
  const std::string report = fixture("Legacy-2026-12-14-084512.crash");
  const ParsedCrashLog parsed = vn::PlainTextCrashLogParser().parse(report);
  EXPECT_EQ(parsed.processName, "Legacy");
  EXPECT_EQ(parsed.processIdentifier, 51002);
  EXPECT_EQ(parsed.identifier, "com.example.legacy");
  EXPECT_EQ(parsed.parentProcessName, "launchd_sim");
  EXPECT_EQ(parsed.parentProcessIdentifier, 47790);
  EXPECT_TRUE(parsed.executablePath.ends_with("/Legacy.app/Legacy"));
  // 1797237912 is 2026-12-14 08:45:12 UTC, and the fraction .3456 is kept in full.
  EXPECT_EQ(parsed.date, Clock::time_point(std::chrono::seconds(1797237912)) + std::chrono::microseconds(345600));
  // The plain text parser yields no exception, trace or coalition for this report, so these stay
  // empty strings.
  EXPECT_EQ(parsed.exceptionDescription, "");
  EXPECT_EQ(parsed.crashedThreadDescription, "");
  EXPECT_EQ(parsed.coalitionName, "");
}

TEST(PlainTextCrashLogParser, LineRules) {
  struct Case {
    const char* label;
    std::string text;
    std::string processName;
    std::int32_t processIdentifier;
    // A mark of its own is needed because an empty path is a result that one row expects.
    std::string path = "-";  // "-": not checked
  };
  const std::string twenty(20, '\n');
  // A process name keeps its inner spaces, but a path ends at its first one. When a key repeats,
  // the later line wins, as with B [2]. Too large a number stops at 2147483647, unlike the JSON
  // parser, which keeps the low 32 bits. The NUL row passes the lengths 17 and 4 explicitly, since
  // a plain literal would end at the NUL. The last row puts a megabyte on one line to show that
  // the next line is still read.
  const Case cases[] = {
      {"spaces before the name", "Process:      Name with  spaces   [ 42]", "Name with  spaces", 42},
      {"a signed number", "Process: Neg [-7]", "Neg", -7},
      {"letters in the brackets give 0", "Process: Letters [abc]", "Letters", 0},
      {"no bracket: not a process line", "Process: Lonely 12", "", -1},
      {"only white space before the bracket", "Process:    [12]", "", -1},
      {"key letter case does not matter", "  pRoCeSs: Mixed [3]", "Mixed", 3},
      {"a huge number stops at the limit", "Process: Big [99999999999]", "Big", 2147483647},
      {"the process line on line 21", twenty + "Process: Late [5]", "", -1},
      {"the process line on line 20", twenty.substr(1) + "Process: Late [5]", "Late", 5},
      {"CR line ends", "Process: A [1]\rPath: /bin/a\rProcess: B [2]", "B", 2, "/bin/a"},
      {"CR LF line ends", "Process: A [1]\r\n\r\nPath: /bin/a", "A", 1, "/bin/a"},
      {"an empty path", "Path:\nProcess: A [1]", "A", 1, ""},
      {"a path cut at its first space", "Path:   /Apps/My App.app/x  \n", "", -1, "/Apps/My"},
      {"a NUL inside a line", std::string("Process: N\0ul [9]", 17), std::string("N\0ul", 4), 9},
      {"a very long line", "Path: /" + std::string(1 << 20, 'p') + "\nProcess: L [1]", "L", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const ParsedCrashLog parsed = vn::PlainTextCrashLogParser().parse(c.text);
    EXPECT_EQ(parsed.processName, c.processName);
    EXPECT_EQ(parsed.processIdentifier, c.processIdentifier);
    if (c.path != "-") EXPECT_EQ(parsed.executablePath, c.path);
  }
}

TEST(PlainTextCrashLogParser, DatesAndParents) {
  // The spaces around the date are ignored, and the identifier, like a path, ends at its first
  // space.
  const ParsedCrashLog parsed = vn::PlainTextCrashLogParser().parse(
      "Parent Process: launchd [1]\nDate/Time:   2026-12-14 10:15:30.123 +0000  \nIdentifier:  com.x.y extra\n");
  EXPECT_EQ(parsed.parentProcessName, "launchd");
  EXPECT_EQ(parsed.parentProcessIdentifier, 1);
  EXPECT_EQ(parsed.date, utc(30, 123));
  EXPECT_EQ(parsed.identifier, "com.x.y");

  // A date that cannot be read falls back to the moment of parsing, so it cannot be earlier than
  // this.
  const auto before = Clock::now();
  const ParsedCrashLog undated = vn::PlainTextCrashLogParser().parse("Date/Time: soon\n");
  EXPECT_GE(undated.date, before);
}

}  // namespace
