/*
 * Checks the filters that select crash records: what each describes itself as, which records it
 * matches, and when a combination stops evaluating. Predicates are built by factory functions,
 * joined with && or allOf and negated with !, then applied to records made in memory by one
 * helper. No report files are read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "VnControlCore/Crashes/CrashLogPredicate.h"

namespace {

using vn::CrashLogInfo;
using vn::CrashLogPredicate;
using Clock = std::chrono::system_clock;

const std::string kUDID = "4F1C2D3E-5A6B-4C7D-8E9F-0A1B2C3D4E5F";
// 2026-12-14 10:15:30 UTC, shared by the records and the date predicates so that the equal-date
// cases are exact.
const Clock::time_point kDate = Clock::time_point(std::chrono::seconds(1797243330));

// The default identifier ends in a precomposed é (C3 A9), which the matching cases compare with e
// followed by a combining accent (CC 81).
CrashLogInfo record(std::string executablePath, std::optional<std::string> coalition = std::nullopt,
                    std::string identifier = "com.example.caf\xC3\xA9") {
  return CrashLogInfo(CrashLogInfo::Fields{
      .crashPath = "/r/Crasher-1.ips",
      .executablePath = std::move(executablePath),
      .identifier = std::move(identifier),
      .processName = "Crasher",
      .processIdentifier = 48213,
      .parentProcessName = "launchd_sim",
      .parentProcessIdentifier = 1,
      .date = kDate,
      .coalitionName = std::move(coalition),
  });
}

TEST(CrashLogPredicate, Descriptions) {
  // An empty conjunction reads as "all" and one with a single member reads as that member. Nested
  // ones keep their own parentheses. "older" is the negation of "newer", which is why it prints as
  // !(date > ...).
  const std::pair<CrashLogPredicate, std::string> cases[] = {
      {CrashLogPredicate::all(), "all"},
      {CrashLogPredicate::allOf({}), "all"},
      {CrashLogPredicate::allOf({CrashLogPredicate::name("x.ips")}), "name == x.ips"},
      {CrashLogPredicate::simulatorUDID(kUDID) && CrashLogPredicate::name("n"),
       "(simulator == " + kUDID + " && name == n)"},
      {(CrashLogPredicate::processIdentifier(3) && CrashLogPredicate::identifier("i")) &&
           CrashLogPredicate::executablePathContains("p"),
       "((processIdentifier == 3 && identifier == i) && executablePath contains p)"},
      {!CrashLogPredicate::none(), "!(none)"},
      {CrashLogPredicate::older(kDate), "!(date > 2026-12-14 10:15:30 +0000)"},
      {CrashLogPredicate::newer(kDate), "date > 2026-12-14 10:15:30 +0000"},
  };
  for (const auto& [predicate, description] : cases) EXPECT_EQ(predicate.description(), description);
}

TEST(CrashLogPredicate, Tests) {
  const std::string simulatorPath = "/Devices/" + kUDID + "/data/Containers/Bundle/Application/A/Crasher.app/Crasher";
  struct Case {
    const char* label;
    CrashLogPredicate predicate;
    CrashLogInfo record;
    bool passes;
  };
  // Text is compared by canonical equivalence, so both spellings of é match, though upper and
  // lower case still differ. A simulator matches by its UDID in the path or by a coalition name
  // equal to the prefix plus the UDID; a trailing ".extra" breaks that equality. Because older
  // means "not newer", a record with exactly the given date counts as older.
  const Case cases[] = {
      {"precomposed equals decomposed", CrashLogPredicate::identifier("com.example.cafe\xCC\x81"), record("/x"), true},
      {"letter case matters", CrashLogPredicate::identifier("com.example.CAF\xC3\x89"), record("/x"), false},
      {"containment is canonical", CrashLogPredicate::executablePathContains("caf\xC3\xA9"),
       record("/Apps/cafe\xCC\x81.app/x"), true},
      {"the UDID in the path", CrashLogPredicate::simulatorUDID(kUDID), record(simulatorPath), true},
      {"the coalition name", CrashLogPredicate::simulatorUDID(kUDID),
       record("/usr/bin/x", "com.apple.CoreSimulator.SimDevice." + kUDID), true},
      {"a coalition name that only begins with it", CrashLogPredicate::simulatorUDID(kUDID),
       record("/usr/bin/x", "com.apple.CoreSimulator.SimDevice." + kUDID + ".extra"), false},
      {"another simulator", CrashLogPredicate::simulatorUDID("00000000-0000-0000-0000-000000000000"),
       record(simulatorPath, "com.apple.CoreSimulator.SimDevice." + kUDID), false},
      {"older at an equal date", CrashLogPredicate::older(kDate), record("/x"), true},
      {"newer at an equal date", CrashLogPredicate::newer(kDate), record("/x"), false},
      {"newer than a second before", CrashLogPredicate::newer(kDate - std::chrono::seconds(1)), record("/x"), true},
      {"name is the report's file name", CrashLogPredicate::name("Crasher-1.ips"), record("/x"), true},
      {"name is not the process name", CrashLogPredicate::name("Crasher"), record("/x"), false},
      {"none", CrashLogPredicate::none(), record("/x"), false},
      {"!all", !CrashLogPredicate::all(), record("/x"), false},
      {"pid", CrashLogPredicate::processIdentifier(48213), record("/x"), true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.predicate.matches(c.record), c.passes) << c.label;
}

TEST(CrashLogPredicate, AllOfStopsAtTheFirstFailure) {
  // Held by shared pointer so that copies of the predicate, made when it is combined, add to one
  // count.
  auto calls = std::make_shared<std::atomic<int>>(0);
  // Passes whenever it is asked, so the count shows evaluation and never affects the outcome.
  const CrashLogPredicate counting("counting", [calls](const CrashLogInfo&) { return ++*calls > 0; });
  EXPECT_FALSE(CrashLogPredicate::allOf({counting, CrashLogPredicate::none(), counting}).matches(record("/x")));
  // The first member ran, none() failed, and the third was not asked.
  EXPECT_EQ(calls->load(), 1);
  EXPECT_TRUE((counting && counting).matches(record("/x")));
  // Both sides of && ran, which takes the count from 1 to 3.
  EXPECT_EQ(calls->load(), 3);
}

}  // namespace
