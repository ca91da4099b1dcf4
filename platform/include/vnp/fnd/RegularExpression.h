// Regular expressions on PCRE2, the engine closest to the platform's own syntax. "." does not match
// line ends; "^" and "$" match only at the ends of the text. Positions are byte offsets into the
// UTF-8 text; text that is not valid UTF-8 matches only where it is: each run of valid text is
// searched as if on its own, except that only the text's own start and end count for "^", "$" and
// "\A", and only where the search started for "\G".
//
// A call runs within limits of work, depth and memory in proportion to its text and pattern, so no
// pattern and text can exhaust the stack or run for ever: it may examine each byte a few hundred
// times over, and the matches it returns hold a few hundred bytes a byte among them, their groups'
// texts included. As on the platform, a search that reaches a limit ends there: it finds nothing
// more, and `matches` gives those found before; the call's Work says it was cut short.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vnp/fnd/Error.h"

namespace vnp::fnd {

class RegularExpression {
 public:
  enum Options : unsigned {
    none = 0,
    caseInsensitive = 1u << 0,
  };

  struct Match {
    std::size_t position = 0;
    std::size_t length = 0;
    // Index 0 is the whole match; a group that took no part has no value.
    std::vector<std::optional<std::string>> groups;
  };

  // The compiled expression; null and an error (Cocoa domain, code 2048) when the pattern does
  // not compile.
  static std::shared_ptr<RegularExpression> create(std::string_view pattern, unsigned options = none,
                                                   ErrorRef* error = nullptr);
  // The text with every character that has a meaning in a pattern escaped by a backslash, so
  // the result matches the text literally.
  static std::string escapedPatternForString(std::string_view text);

  const std::string& pattern() const { return pattern_; }
  unsigned options() const { return options_; }

  // What one call did: the bytes its checks of UTF-8 went over, the engine's and its own; and
  // whether it stopped at a limit, so that finding nothing (or nothing more) says nothing of the
  // text past where it stopped.
  struct Work {
    std::size_t checkedBytes = 0;
    bool cutShort = false;
  };

  std::optional<Match> firstMatch(std::string_view text, Work* work = nullptr) const;
  std::vector<Match> matches(std::string_view text, Work* work = nullptr) const;
  std::size_t numberOfMatches(std::string_view text) const { return matches(text).size(); }

  class Compiled;
  RegularExpression(std::string pattern, unsigned options, std::shared_ptr<const Compiled> compiled);

 private:
  std::string pattern_;
  unsigned options_;
  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace vnp::fnd
