// Regular expressions over text that is not UTF-8 or searched again from each position, and the
// run-path search that uses one.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "VnControlCore/Applications/BundleDescriptor.h"
#include "bench/outside_bytes/OutsideBytes.h"
#include "vnp/fnd/RegularExpression.h"

namespace vn::bench::outside {

namespace {

std::function<void(const std::string&)> matchesOf(const std::string& pattern) {
  const auto expression = vnp::fnd::RegularExpression::create(pattern);
  if (expression == nullptr) {
    std::fprintf(stderr, "the pattern %s does not compile\n", pattern.c_str());
    std::exit(1);
  }
  return [expression](const std::string& text) {
    std::size_t total = 0;
    for (const auto& match : expression->matches(text)) {
      total += sizeof match;
      for (const auto& group : match.groups) total += sizeof group + (group ? group->size() : 0);
    }
    built(total);
  };
}

// The pattern is the input's first line, the text the rest: for patterns that grow with n.
void matchesOfFirstLine(const std::string& input) {
  const std::size_t end = input.find('\n');
  matchesOf(input.substr(0, end))(input.substr(end + 1));
}

// Runs of `run` characters, one short of a group or repeat of `run + 1`, each run ended by `end`.
std::string runsOneShort(std::size_t n, std::size_t run, char end) {
  std::string out;
  while (out.size() < n) out += std::string(run, 'a') + end;
  return out;
}

void replaceRunPath(const std::string& rpath) {
  try {
    benchmark::DoNotOptimize(vn::BundleDescriptor::interpolateRpathReplacements({rpath}, "/Developer"));
  } catch (const std::exception&) {
    // A refusal is a read too.
  }
}

std::string notUTF8(std::size_t n) { return repeated("ab", n) + "\xff"; }

}  // namespace

std::vector<Shape> regularExpressionShapes() {
  return {
      {"regular expression", kPlain, 1'000, [](std::size_t n) { return repeated("ab", n); }, matchesOf(".")},
      {"regular expression", "\\G. over ab x n + \\xff", 1'000, notUTF8, matchesOf("\\G.")},
      {"regular expression", "\\A|. over ab x n + \\xff", 1'000, notUTF8, matchesOf("\\A|.")},
      {"regular expression", "(*CR). over ab x n + \\xff", 1'000, notUTF8, matchesOf("(*CR).")},
      {"regular expression", "[ab]*c over ab x n + \\xff", 1'000, notUTF8, matchesOf("[ab]*c")},
      {"regular expression", "a(?=[^!]*!) over a x n", 10'000, [](std::size_t n) { return std::string(n, 'a'); },
       matchesOf("a(?=[^!]*!)")},
      {"regular expression", "[a-z]+\\d over a x n", 10'000, [](std::size_t n) { return std::string(n, 'a'); },
       matchesOf("[a-z]+\\d")},
      {"regular expression", "a{n/2} over runs of n/2 - 1 a's", 10'000,
       [](std::size_t n) { return "a{" + std::to_string(n / 2) + "}\n" + runsOneShort(n, n / 2 - 1, 'b'); },
       matchesOfFirstLine},
      {"regular expression", "(?i)^(a+)b(?:[^b](?!\\1))*+ over runs one short", 10'000,
       [](std::size_t n) { return std::string(n / 2, 'a') + "b" + runsOneShort(n / 2, n / 2 - 1, 'c'); },
       matchesOf("(?i)^(a+)b(?:[^b](?!\\1))*+")},
      // A match of many groups holds a slot for each: what a call keeps of its matches.
      {"regular expression", "100 empty groups over a x n", 10'000, [](std::size_t n) { return std::string(n, 'a'); },
       matchesOf(repeated("()", 100))},
      {"run paths", kPlain, 100'000,
       [](std::size_t n) { return "/Applications/Xcode.app/Contents/Developer" + std::string(n, 'a'); },
       replaceRunPath},
      {"run paths", "a line of n bytes of Xcodes before one", 100'000,
       [](std::size_t n) {
         return repeated("/Applications/Xcode", n / 19) + "\n/Applications/Xcode.app/Contents/Developer/z";
       },
       replaceRunPath},
  };
}

}  // namespace vn::bench::outside
