#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vnp/fnd/RegularExpression.h"
#include "vnp/fnd/StringComparison.h"

namespace {

using vnp::fnd::ComparisonResult;
using vnp::fnd::RegularExpression;

TEST(NumericComparison, DigitRunsCompareByValue) {
  struct Case {
    const char* lhs;
    const char* rhs;
    ComparisonResult expected;
  } cases[] = {
      {"1160.2", "1155.4", ComparisonResult::orderedDescending},
      {"1051.49", "1155.4", ComparisonResult::orderedAscending},
      {"1155.4", "1155.4", ComparisonResult::orderedSame},
      {"1155.10", "1155.4", ComparisonResult::orderedDescending},
      {"1155", "1155.4", ComparisonResult::orderedAscending},
      {"1155.4.1", "1155.4", ComparisonResult::orderedDescending},
      {"v9", "v10", ComparisonResult::orderedAscending},
      {"Name2.txt", "Name25.txt", ComparisonResult::orderedAscending},
      {"007", "7", ComparisonResult::orderedSame},
      {"0", "00", ComparisonResult::orderedSame},
      {"99999999999999999999999", "100000000000000000000000", ComparisonResult::orderedAscending},
      {"", "", ComparisonResult::orderedSame},
      {"", "1", ComparisonResult::orderedAscending},
      {"abc", "abd", ComparisonResult::orderedAscending},
      {"a1b", "a1a", ComparisonResult::orderedDescending},
      {"1a", "1", ComparisonResult::orderedDescending},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vnp::fnd::compareNumerically(c.lhs, c.rhs), c.expected) << c.lhs << " vs " << c.rhs;
    EXPECT_EQ(static_cast<int>(vnp::fnd::compareNumerically(c.rhs, c.lhs)), -static_cast<int>(c.expected))
        << c.rhs << " vs " << c.lhs;
  }
}

TEST(RegularExpression, FindsMatchesAndGroups) {
  auto hash = RegularExpression::create("CDHash=(.+)");
  ASSERT_TRUE(hash);
  // The dot stops at the line end.
  auto match = hash->firstMatch("Executable=/x\nCDHash=abc123\nSignature size=9\n");
  ASSERT_TRUE(match);
  EXPECT_EQ(match->groups.at(1), "abc123");
  EXPECT_EQ(match->position, 14u);
  EXPECT_EQ(match->length, 13u);
  EXPECT_FALSE(hash->firstMatch("CDHash=\n"));

  auto xcode = RegularExpression::create(R"((/Applications/(?:xcode|Xcode).*\.app/Contents/Developer)(.*))");
  ASSERT_TRUE(xcode);
  match = xcode->firstMatch("/Applications/Xcode-beta.app/Contents/Developer/usr/lib");
  ASSERT_TRUE(match);
  EXPECT_EQ(match->groups.size(), 3u);
  EXPECT_EQ(match->groups[1], "/Applications/Xcode-beta.app/Contents/Developer");
  EXPECT_EQ(match->groups[2], "/usr/lib");

  auto optionalGroup = RegularExpression::create("a(x)?b");
  ASSERT_TRUE(optionalGroup);
  match = optionalGroup->firstMatch("zab");
  ASSERT_TRUE(match);
  EXPECT_EQ(match->groups[1], std::nullopt);

  auto caseless = RegularExpression::create("uikit", RegularExpression::caseInsensitive);
  ASSERT_TRUE(caseless);
  EXPECT_EQ(caseless->numberOfMatches("UIKitApplication uikit UiKiT"), 3u);
  EXPECT_EQ(RegularExpression::create("^12\t")->numberOfMatches("12\tone\n12\ttwo"), 1u);
}

TEST(RegularExpression, EscapedTextMatchesOnlyItself) {
  const std::string special = R"(a.b*c+d?e(f)g[h]i{1}j|k^l$m\n)";
  const auto escaped = RegularExpression::escapedPatternForString(special);
  auto literal = RegularExpression::create("^" + escaped + "$");
  ASSERT_TRUE(literal) << escaped;
  EXPECT_TRUE(literal->firstMatch(special));
  EXPECT_FALSE(literal->firstMatch("aXb*c+d?e(f)g[h]i{1}j|k^l$m\\n"));

  auto bundle = RegularExpression::create("^" + RegularExpression::escapedPatternForString("com.example.app") + "$");
  EXPECT_TRUE(bundle->firstMatch("com.example.app"));
  EXPECT_FALSE(bundle->firstMatch("comXexample.app"));
}

TEST(RegularExpression, LongTextsAndHardPatternsEndWithinLimits) {
  // A line of 200 KB: a matcher that recursed per character exhausted the stack on it.
  const std::string line = "CDHash=" + std::string(200 * 1024, 'a');
  auto match = RegularExpression::create("CDHash=(.+)")->firstMatch(line);
  ASSERT_TRUE(match);
  EXPECT_EQ(match->groups.at(1)->size(), 200u * 1024);
  // Backtracking without end reaches the work limit: the search finds nothing.
  EXPECT_FALSE(RegularExpression::create("(a+)+$")->firstMatch(std::string(64, 'a') + "b"));
  // Moderate backtracking at each of many start positions stays within one budget for the search:
  // the engine's own limit counts afresh at each start, and this took minutes.
  std::string words;
  while (words.size() < 200 * 1024) words += "aaqaaaqaaaaaaaaa}a\xd0\xd0\xd0\x01/Apple-beta.app/CaA";
  (void)RegularExpression::create("(\\w+\\s?)+$")->matches(words);
  // Empty matches advance by whole characters, never into one.
  EXPECT_EQ(RegularExpression::create("x*")->numberOfMatches("a\u00e9"), 3u);
}

// The budget bounds a whole call: it restarted after every match, and a match that backtracks hard
// before each "x" made this call run for minutes. A call that reaches it gives the matches before.
TEST(RegularExpression, ACallOfManyHardMatchesEndsWithinOneBudget) {
  const std::string block = std::string(16, 'a') + "\nx\n";
  std::string text;
  while (text.size() < 200 * 1024) text += block;
  RegularExpression::Work work;
  const auto found = RegularExpression::create("(.*)*x")->matches(text, &work);
  EXPECT_TRUE(work.cutShort);
  EXPECT_GT(found.size(), 0u);
  EXPECT_LT(found.size(), text.size() / block.size());
  for (std::size_t index = 0; index < found.size(); ++index) {
    EXPECT_EQ(found[index].position, index * block.size() + 17);
    EXPECT_EQ(found[index].length, 1u);
  }
}

// The budget counts the characters a call examines, not the items of its pattern: one item that
// scans from each start position made these take seconds on 100 KB. A call that reaches a limit,
// its own or the engine's, says so, whether it found something before or not.
TEST(RegularExpression, ACallThatReachesALimitSaysSo) {
  struct Case {
    const char* pattern;
    std::string text;
    std::size_t matches;
    bool cutShort;
  };
  const std::string letters(20'000, 'a');
  std::string pairs;
  while (pairs.size() < 20'000) pairs += "a!";
  // Runs one short of a repeat's count, and runs one short of a group taken before them: the item
  // fails at each start after examining thousands of characters, and moves nothing.
  std::string shortRuns;
  while (shortRuns.size() < 20'000) shortRuns += std::string(4'999, 'a') + "b";
  std::string shortOfTheGroup = std::string(10'000, 'a') + "b";
  while (shortOfTheGroup.size() < 20'000) shortOfTheGroup += std::string(4'999, 'a') + "c";
  const Case cases[] = {
      {"a{5000}", shortRuns, 0, true},
      {"(?i)^(a+)b(?:[^b](?!\\1))*+", shortOfTheGroup, 0, true},
      {"a{3}", letters, 6'666, false},
      {"(a)\\1", letters, 10'000, false},
      {"\\x{61}{2,}", letters, 1, false},
      {"a(?=[^!]*!)", letters, 0, true},
      {"[a-z]+\\d", letters, 0, true},
      {"(a+)+$", std::string(64, 'a') + "b", 0, true},
      {"a(?=[^!]*!)", "aaa!" + letters, 3, true},
      {"a(?=[^!]*!)", pairs, 10'000, false},
      {"[a-z]+\\d", letters + "1", 1, false},
  };
  for (const auto& [pattern, text, matches, cutShort] : cases) {
    SCOPED_TRACE(pattern);
    const auto expression = RegularExpression::create(pattern);
    RegularExpression::Work work;
    EXPECT_EQ(expression->matches(text, &work).size(), matches);
    EXPECT_EQ(work.cutShort, cutShort);
    work = {};
    EXPECT_EQ(expression->firstMatch(text, &work).has_value(), matches > 0);
    EXPECT_EQ(work.cutShort, cutShort && matches == 0);
  }
}

// The matches of a call hold a slot for every group of every match: 100 empty groups, matching at
// each position, held some 3.4 KB a byte of text. What a call keeps is held to a few hundred bytes
// a byte; one that reaches that gives the matches before and says so, and the matches of patterns
// of a few groups are all there.
TEST(RegularExpression, TheMatchesOfACallHoldAFewHundredBytesAByteOfText) {
  const auto held = [](const std::vector<RegularExpression::Match>& found) {
    std::size_t bytes = 0;
    for (const auto& match : found) {
      bytes += sizeof match + match.groups.capacity() * sizeof(std::optional<std::string>);
      for (const auto& group : match.groups) {
        if (group && group->capacity() > std::string().capacity()) bytes += group->capacity() + 1;
      }
    }
    return bytes;
  };
  std::string emptyGroups;
  for (int group = 0; group < 100; ++group) emptyGroups += "()";
  const std::string text(100'000, 'a');
  const struct {
    std::string pattern;
    std::size_t matches;  // 0: cut short before the text's end
  } cases[] = {
      {emptyGroups, 0},
      {"(?:(a)|(b)|())", text.size() + 1},
      {"(a)", text.size()},
      {"(?=(a{20}))", text.size() - 19},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern.substr(0, 20));
    RegularExpression::Work work;
    const auto found = RegularExpression::create(c.pattern)->matches(text, &work);
    EXPECT_LE(held(found), 300 * (text.size() + c.pattern.size()));
    EXPECT_EQ(work.cutShort, c.matches == 0);
    if (c.matches) EXPECT_EQ(found.size(), c.matches);
    if (c.matches == 0) EXPECT_GT(found.size(), 0u);
    for (std::size_t index = 0; index < found.size(); ++index) ASSERT_EQ(found[index].position, index);
  }
}

// Text that is not UTF-8 matches only in its valid runs, whose inner ends are neither the text's
// start nor its end for "^" and "$"; the searches check the text once per call, and what they find
// is what one check per search found.
TEST(RegularExpression, TextThatIsNotUTF8MatchesOnlyInItsValidRuns) {
  using Found = std::vector<std::pair<std::size_t, std::size_t>>;
  const std::string bad = "\xff", lone = "\x80", overlong = "\xc0\x80", surrogate = "\xed\xa0\x80", cut = "\xe2\x82",
                    beyond = "\xf4\x90\x80\x80", acute = "\xc3\xa9", capital = "\xc3\x89";
  struct Case {
    std::string pattern;
    std::string text;
    Found expected;
  };
  const Case cases[] = {
      {"a", "a" + bad + "a" + overlong + "a", {{0, 1}, {2, 1}, {5, 1}}},
      {"\\w+", "ab" + bad + "cd " + acute + surrogate + "x", {{0, 2}, {3, 2}, {11, 1}}},
      {".+", "ab" + lone + "c" + cut + "d" + beyond + "e", {{0, 2}, {3, 1}, {6, 1}, {11, 1}}},
      {"\\s+", " " + bad + "\t\n" + overlong + " ", {{0, 1}, {2, 2}, {6, 1}}},
      {"(?i)" + capital, acute + bad + capital, {{0, 2}, {3, 2}}},
      {"^a", bad + "a", {}},
      {"^a", "a" + bad, {{0, 1}}},
      {"a$", "a" + bad, {}},
      {"a$", bad + "a", {{1, 1}}},
      {"a\\z", "a" + bad + "b", {{0, 1}}},
      {"\\bx\\b", bad + "x" + bad, {{1, 1}}},
      {"(?<=a)b", "a" + bad + "b", {}},
      {"(?<=a)b", "a" + acute + "ab", {{4, 1}}},
      {"\\Aa", "a" + bad + "a", {{0, 1}}},
      {"\\Ga", "aa" + bad + "a", {{0, 1}, {1, 1}}},
      {"", "a" + bad, {{0, 0}, {1, 0}, {2, 0}}},
      {"\\Z", "a\n" + bad + "b", {{1, 0}, {2, 0}, {4, 0}}},
      {"x*", acute + "\nx" + acute + bad, {{0, 0}, {2, 0}, {3, 1}, {4, 0}, {6, 0}, {7, 0}}},
      {"a|", bad + "a", {{0, 0}, {1, 1}, {2, 0}}},
      // After an empty match, a pattern naming "\\A" searched on past the next bad byte for a
      // non-empty match and came back with the last "x", skipping the one before.
      {"\\A|x", "a" + bad + "bx" + bad + "x", {{0, 0}, {3, 1}, {5, 1}}},
      // A search from a run's end saw that end without the run before it, a step after an empty
      // match took a stray continuation byte for part of the character before it, and a search
      // passing a final bad byte never reached the text's end.
      {"(?<!b)", "ab" + bad, {{0, 0}, {1, 0}, {3, 0}}},
      {"x*", "\r" + lone, {{0, 0}, {1, 0}, {2, 0}}},
      {"$", "a" + bad, {{2, 0}}},
  };
  for (const auto& c : cases) {
    Found found;
    for (const auto& match : RegularExpression::create(c.pattern)->matches(c.text)) {
      found.emplace_back(match.position, match.length);
    }
    EXPECT_EQ(found, c.expected) << c.pattern << " on " << ::testing::PrintToString(c.text);
  }
  const auto hashes =
      RegularExpression::create("CDHash=(.+)")->matches("CDHash=ab" + bad + "cd\nCDHash=" + acute + "\n");
  ASSERT_EQ(hashes.size(), 2u);
  EXPECT_EQ(hashes[0].groups.at(1), "ab");
  EXPECT_EQ(hashes[1].groups.at(1), acute);
}

// Every search of a text that is not UTF-8 was checked by the engine from its start to the text's
// next bad byte when the pattern named "\\A", "\\G" or an engine verb: one match per character
// made the check of a long text quadratic.
TEST(RegularExpression, AllTheMatchesOfATextThatIsNotUTF8CheckItOnce) {
  std::string text;
  for (int i = 0; i < 10'000; ++i) text += "ab";
  text += '\xff';
  for (const char* pattern : {".", "\\G.", "\\A|.", "(*CR).", "(?<=a)b|\\Ga"}) {
    RegularExpression::Work work;
    const auto found = RegularExpression::create(pattern)->matches(text, &work);
    EXPECT_GE(found.size(), 10'000u) << pattern;
    EXPECT_EQ(work.checkedBytes, text.size()) << pattern;
  }
}

// After an empty match, the search for a non-empty one at the same place went on past a byte that
// is not UTF-8 and came back with a match there, skipping the digit.
TEST(RegularExpression, AnEmptyMatchBesideTextThatIsNotUTF8HidesNoMatch) {
  std::vector<std::pair<std::size_t, std::size_t>> found;
  for (const auto& match : RegularExpression::create("\\d*")->matches("x1\xffy")) {
    found.emplace_back(match.position, match.length);
  }
  EXPECT_EQ(found, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 0}, {1, 1}, {2, 0}, {3, 0}, {4, 0}}));
}

TEST(RegularExpression, ReportsPatternsThatDoNotCompile) {
  for (const char* pattern : {"(unclosed", "[z-a]", "a{2,1}", "*start"}) {
    vnp::fnd::ErrorRef error;
    EXPECT_FALSE(RegularExpression::create(pattern, RegularExpression::none, &error)) << pattern;
    ASSERT_TRUE(error) << pattern;
    EXPECT_EQ(error->domain(), "NSCocoaErrorDomain");
    EXPECT_EQ(error->code(), 2048);
    EXPECT_EQ(*error->userInfo().at("NSInvalidValue").get<std::string>(), pattern);
  }
}

}  // namespace
