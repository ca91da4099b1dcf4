#include "vnp/fnd/RegularExpression.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <iterator>

namespace vnp::fnd {

namespace {

// Far above what any pattern of the system needs on the texts it reads, far below what takes
// long or exhausts memory; within these, each call's limits grow with its text.
constexpr std::uint32_t kMatchLimit = 10'000'000;
constexpr std::uint32_t kDepthLimit = 10'000;
constexpr std::uint32_t kHeapLimitKibibytes = 64 * 1024;
// A call may examine each byte of its text and pattern this many times over. The engine's own
// match limit is counted afresh at each start position, and a search restarts after every match;
// the call's budget, counted in characters examined, bounds the whole call.
constexpr std::uint64_t kStepsPerByte = 256;
constexpr std::uint64_t kLeastSteps = 4096;
// The engine's frames for backtracking, in bytes of memory a byte of text.
constexpr std::uint64_t kHeapBytesPerByte = 256;
constexpr std::uint32_t kLeastHeapKibibytes = 1024;
// What the matches a call returns may hold, in bytes a byte of text and pattern: a match costs its
// record and a slot for each group whether it took part or not, so a pattern of many groups that
// matches at every position holds far more than its text; and a group's text is a copy.
constexpr std::uint64_t kKeptBytesPerByte = 256;
constexpr std::uint64_t kLeastKeptBytes = 4096;

// What the callout of one search reads: the call's budget of steps, and where the subject the
// engine sees lies in the text.
struct SearchState {
  std::uint64_t stepsLeft = 0;
  // Where in the text the engine was at the last item.
  std::size_t lastPosition = 0;
  std::string_view pattern;
  // Where the subject starts in the text, and where the search did.
  std::size_t base = 0;
  std::size_t searchStart = 0;
};

// The least count of a repeat `{m}`, `{m,}` or `{m,n}` that ends the item (lazy or possessive
// too); 1 for any other item. A group's repeat counts at its items, not at its end.
std::uint64_t leastRepeats(std::string_view item) {
  if (item.empty() || item.front() == '(' || item.front() == ')') return 1;
  if (item.back() == '+' || item.back() == '?') item.remove_suffix(1);
  if (item.size() < 3 || item.back() != '}') return 1;
  const std::size_t open = item.rfind('{');
  // A brace that belongs to an escape, as in "\x{41}", is no repeat.
  if (open == std::string_view::npos || open == 0 || (open == 2 && item[0] == '\\')) return 1;
  std::uint64_t least = 0;
  std::size_t at = open + 1;
  for (; at < item.size() && item[at] >= '0' && item[at] <= '9'; ++at) least = least * 10 + (item[at] - '0');
  if (at == open + 1 || (item[at] != ',' && item[at] != '}')) return 1;
  return std::max<std::uint64_t>(1, least);
}

bool isBackReference(std::string_view item) {
  if (item.starts_with("(?P=")) return true;
  if (item.size() < 2 || item[0] != '\\') return false;
  if (item[1] >= '1' && item[1] <= '9') return true;
  if (item[1] == 'k') return true;
  // "\g<name>" and "\g'name'" call a group; the other forms of "\g" refer back to one.
  return item[1] == 'g' && item.size() > 2 && item[2] != '<' && item[2] != '\'';
}

// What an item may examine where it fails, which moves nothing the next item would count: a repeat
// gives up short of its least count, a back reference at the end of the longest group taken.
std::uint64_t failingItemSteps(const pcre2_callout_block& block, std::string_view item) {
  std::uint64_t each = 1;
  if (isBackReference(item)) {
    for (std::uint32_t group = 1; group < block.capture_top; ++group) {
      const PCRE2_SIZE start = block.offset_vector[2 * group];
      const PCRE2_SIZE end = block.offset_vector[2 * group + 1];
      if (start != PCRE2_UNSET && end > start) each = std::max<std::uint64_t>(each, end - start);
    }
  }
  const std::uint64_t left = block.subject_length - block.current_position;
  const std::uint64_t repeats = leastRepeats(item);
  if (repeats == 1 && each == 1) return 0;
  return std::min(left, repeats > left / each ? left : repeats * each);
}

// Counts the characters examined since the last item (a single item may scan many, forwards or
// back), a step at least, and what the next item may examine where it fails; and holds "\A" and
// "\G" to the whole text's start and the search's, which a run of valid text searched on its own
// would see at its own start.
int beforeItem(pcre2_callout_block* block, void* data) {
  auto& state = *static_cast<SearchState*>(data);
  const std::size_t at = state.base + block->current_position;
  const std::string_view item = state.pattern.substr(block->pattern_position, block->next_item_length);
  const std::uint64_t steps =
      std::max<std::size_t>(1, at > state.lastPosition ? at - state.lastPosition : state.lastPosition - at) +
      failingItemSteps(*block, item);
  state.lastPosition = at;
  if (state.stepsLeft < steps) {
    state.stepsLeft = 0;
    return PCRE2_ERROR_CALLOUT;
  }
  state.stepsLeft -= steps;
  if (item.size() != 2 || item[0] != '\\') return 0;
  switch (item[1]) {
    case 'A':
      return at == 0 ? 0 : 1;
    case 'G':
      return at == state.searchStart ? 0 : 1;
    default:
      return 0;
  }
}

std::string errorMessage(int code) {
  PCRE2_UCHAR buffer[256];
  const int length = pcre2_get_error_message(code, buffer, sizeof buffer);
  if (length < 0) return "error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

// One UTF-8 character on from `offset`, or one byte where the text is not UTF-8.
std::size_t nextCharacter(std::string_view text, std::size_t offset) {
  ++offset;
  while (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) ++offset;
  return offset;
}

// Bytes of a text that are not UTF-8, as the engine skips them: from a byte where a character
// goes wrong over the continuation bytes after it.
struct BadSequence {
  std::size_t start = 0;
  std::size_t end = 0;
};

// The length of the well-formed character at `offset` (RFC 3629: no overlong forms, surrogates or
// values past U+10FFFF), 0 when there is none.
std::size_t characterLength(std::string_view text, std::size_t offset) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  const unsigned char lead = byte(offset);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - offset < length) return 0;
  if (byte(offset + 1) < low || byte(offset + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if ((byte(offset + i) & 0xC0) != 0x80) return 0;
  }
  return length;
}

// Where the character at `offset` ends, or the bad sequence that starts there.
std::size_t characterEnd(std::string_view text, std::size_t offset) {
  const std::size_t length = characterLength(text, offset);
  return length ? offset + length : nextCharacter(text, offset);
}

std::vector<BadSequence> badSequences(std::string_view text) {
  std::vector<BadSequence> found;
  std::size_t offset = 0;
  while (offset < text.size()) {
    if (const std::size_t length = characterLength(text, offset)) {
      offset += length;
      continue;
    }
    const std::size_t start = offset;
    offset = nextCharacter(text, offset);
    found.push_back({start, offset});
  }
  return found;
}

}  // namespace

class RegularExpression::Compiled {
 public:
  // `code` was compiled from `pattern` for texts that may not be UTF-8, `validCode` for texts known
  // to be.
  Compiled(std::string pattern, pcre2_code* code, pcre2_code* validCode, pcre2_match_context* context)
      : pattern_(std::move(pattern)), code_(code), validCode_(validCode), context_(context) {
    pcre2_pattern_info(code_, PCRE2_INFO_CAPTURECOUNT, &groups_);
  }
  ~Compiled() {
    pcre2_match_context_free(context_);
    pcre2_code_free(validCode_);
    pcre2_code_free(code_);
  }
  Compiled(const Compiled&) = delete;
  Compiled& operator=(const Compiled&) = delete;

  // One call's searches: their match data, their budget of steps and the count of their work.
  class Call {
   public:
    // A call on `text`, its limits in proportion to the text and the pattern.
    Call(const Compiled& compiled, std::string_view text)
        : compiled_(compiled),
          data_(pcre2_match_data_create_from_pattern(compiled.code_, nullptr), pcre2_match_data_free),
          // The shared context stays untouched: each call counts its own steps.
          context_(pcre2_match_context_copy(compiled.context_), pcre2_match_context_free) {
      if (!data_ || !context_) throw std::bad_alloc();
      const std::uint64_t bytes = text.size() + compiled.pattern_.size();
      state_.stepsLeft = kLeastSteps + kStepsPerByte * bytes;
      keptLeft_ = std::max(kLeastKeptBytes, kKeptBytesPerByte * bytes);
      state_.pattern = compiled.pattern_;
      pcre2_set_callout(context_.get(), beforeItem, &state_);
      pcre2_set_match_limit(context_.get(),
                            static_cast<std::uint32_t>(std::min<std::uint64_t>(kMatchLimit, state_.stepsLeft)));
      pcre2_set_heap_limit(
          context_.get(),
          static_cast<std::uint32_t>(std::min<std::uint64_t>(
              kHeapLimitKibibytes, std::max<std::uint64_t>(kLeastHeapKibibytes, kHeapBytesPerByte * bytes / 1024))));
    }

    // Whether a search stopped at a limit, finding nothing more.
    bool cutShort() const { return work_.cutShort; }
    const Work& work() const { return work_; }

    // The first match of the text at `offset` or after it; none when there is none or a limit
    // was reached, the limit of what the call's matches hold among them.
    std::optional<Match> search(std::string_view text, std::size_t offset, std::uint32_t options) {
      int found = PCRE2_ERROR_NOMATCH;
      return search(compiled_.code_, text, 0, offset, offset, options, found);
    }

    // The same for a text this call has checked: `bad` lists where it is not UTF-8.
    std::optional<Match> search(std::string_view text, const std::vector<BadSequence>& bad, std::size_t offset,
                                std::uint32_t options) {
      int found = PCRE2_ERROR_NOMATCH;
      if (bad.empty()) {
        return search(compiled_.validCode_, text, 0, offset, offset, options | PCRE2_NO_UTF_CHECK, found);
      }
      return searchRuns(text, bad, offset, options);
    }

    // The whole text's own check, before its searches.
    std::vector<BadSequence> check(std::string_view text) {
      work_.checkedBytes += text.size();
      return badSequences(text);
    }

   private:
    // The engine on the valid runs between bad sequences, as it goes through a text that is not
    // UTF-8 itself but checking each run once: from the run holding `offset` (an empty one when a
    // bad sequence starts there) on to the next while none matches. Only the text's own ends
    // count as its start and end for "^" and "$", its start for "\A", and the search's start for
    // "\G".
    std::optional<Match> searchRuns(std::string_view text, const std::vector<BadSequence>& bad, std::size_t offset,
                                    std::uint32_t options) {
      const std::size_t searchStart = offset;
      auto next = std::upper_bound(bad.begin(), bad.end(), offset,
                                   [](std::size_t at, const BadSequence& sequence) { return at < sequence.end; });
      for (;;) {
        std::size_t start = next == bad.begin() ? 0 : std::prev(next)->end;
        std::size_t end = next == bad.end() ? text.size() : next->start;
        if (end < offset) start = end = offset;
        std::uint32_t flags = options | PCRE2_NO_UTF_CHECK;
        if (start > 0) flags |= PCRE2_NOTBOL;
        if (end < text.size()) flags |= PCRE2_NOTEOL;
        int found = PCRE2_ERROR_NOMATCH;
        auto match = search(compiled_.validCode_, text.substr(start, end - start), start, offset - start, searchStart,
                            flags, found);
        if (match || found != PCRE2_ERROR_NOMATCH || next == bad.end() || (options & PCRE2_ANCHORED)) return match;
        offset = next->end;
        options = 0;
        ++next;
      }
    }

    // `subject` starts `base` bytes into the text, and the search started at `searchStart` of the
    // text; `result` is the engine's answer.
    std::optional<Match> search(const pcre2_code* code, std::string_view subject, std::size_t base, std::size_t offset,
                                std::size_t searchStart, std::uint32_t options, int& result) {
      // The engine checks from the offset on where it is not told the text is valid, and always
      // where the code allows text that is not.
      if (code == compiled_.code_ || !(options & PCRE2_NO_UTF_CHECK)) work_.checkedBytes += subject.size() - offset;
      state_.base = base;
      state_.searchStart = searchStart;
      result = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), offset, options,
                           data_.get(), context_.get());
      if (result == PCRE2_ERROR_CALLOUT || result == PCRE2_ERROR_MATCHLIMIT || result == PCRE2_ERROR_DEPTHLIMIT ||
          result == PCRE2_ERROR_HEAPLIMIT) {
        work_.cutShort = true;
      }
      if (result < 0) return std::nullopt;
      const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(data_.get());
      // Weighed before it is built: one match of many long groups can hold many times its text.
      const std::uint64_t cost = keptBytes(vector, static_cast<std::uint32_t>(result));
      if (cost > keptLeft_) {
        work_.cutShort = true;
        return std::nullopt;
      }
      keptLeft_ -= cost;
      Match match;
      match.position = base + vector[0];
      match.length = vector[1] - vector[0];
      match.groups.reserve(compiled_.groups_ + 1);
      for (std::uint32_t i = 0; i <= compiled_.groups_; ++i) {
        const PCRE2_SIZE groupStart = vector[2 * i];
        if (i >= static_cast<std::uint32_t>(result) || groupStart == PCRE2_UNSET) {
          match.groups.emplace_back(std::nullopt);
        } else {
          match.groups.emplace_back(std::string(subject.substr(groupStart, vector[2 * i + 1] - groupStart)));
        }
      }
      return match;
    }

    // What the match the engine found holds once built: its record, a slot for each group, and
    // the text of each group that took part where it does not fit in its string object.
    std::uint64_t keptBytes(const PCRE2_SIZE* vector, std::uint32_t taking) const {
      std::uint64_t bytes = sizeof(Match) + (compiled_.groups_ + 1) * sizeof(std::optional<std::string>);
      for (std::uint32_t i = 0; i < taking && i <= compiled_.groups_; ++i) {
        if (vector[2 * i] == PCRE2_UNSET) continue;
        const std::uint64_t length = vector[2 * i + 1] - vector[2 * i];
        if (length > std::string().capacity()) bytes += length + 1;
      }
      return bytes;
    }

    const Compiled& compiled_;
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data_;
    std::unique_ptr<pcre2_match_context, decltype(&pcre2_match_context_free)> context_;
    SearchState state_;
    // What the matches still to be returned may hold.
    std::uint64_t keptLeft_ = 0;
    Work work_;
  };

 private:
  std::string pattern_;
  pcre2_code* code_;
  pcre2_code* validCode_;
  pcre2_match_context* context_;
  std::uint32_t groups_ = 0;
};

RegularExpression::RegularExpression(std::string pattern, unsigned options, std::shared_ptr<const Compiled> compiled)
    : pattern_(std::move(pattern)), options_(options), compiled_(std::move(compiled)) {}

std::shared_ptr<RegularExpression> RegularExpression::create(std::string_view pattern, unsigned options,
                                                             ErrorRef* error) {
  std::uint32_t flags = PCRE2_UTF | PCRE2_DOLLAR_ENDONLY | PCRE2_AUTO_CALLOUT;
  if (options & caseInsensitive) flags |= PCRE2_CASELESS;
  std::unique_ptr<pcre2_compile_context, decltype(&pcre2_compile_context_free)> compileContext(
      pcre2_compile_context_create(nullptr), pcre2_compile_context_free);
  if (!compileContext) throw std::bad_alloc();
  // Every line end the platform knows stops ".".
  pcre2_set_newline(compileContext.get(), PCRE2_NEWLINE_ANY);
  int code = 0;
  PCRE2_SIZE offset = 0;
  auto compile = [&](std::uint32_t extra) {
    return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags | extra, &code, &offset,
                         compileContext.get());
  };
  pcre2_code* compiled = compile(PCRE2_MATCH_INVALID_UTF);
  if (!compiled) {
    if (error) {
      *error = std::make_shared<Error>(
          kCocoaErrorDomain, kFormattingError,
          cf::Dict{{"NSInvalidValue", std::string(pattern)}, {kDebugDescriptionKey, errorMessage(code)}});
    }
    return nullptr;
  }
  // The engine checks a text compiled for as possibly not UTF-8 at every search, from the search's
  // start to its end: a call of many matches would check a long text over and over.
  pcre2_code* validCompiled = compile(0);
  pcre2_match_context* matchContext = validCompiled ? pcre2_match_context_create(nullptr) : nullptr;
  if (!matchContext) {
    pcre2_code_free(validCompiled);
    pcre2_code_free(compiled);
    throw std::bad_alloc();
  }
  pcre2_set_match_limit(matchContext, kMatchLimit);
  pcre2_set_depth_limit(matchContext, kDepthLimit);
  pcre2_set_heap_limit(matchContext, kHeapLimitKibibytes);
  auto owned = std::make_shared<const Compiled>(std::string(pattern), compiled, validCompiled, matchContext);
  return std::make_shared<RegularExpression>(std::string(pattern), options, std::move(owned));
}

std::string RegularExpression::escapedPatternForString(std::string_view text) {
  static constexpr std::string_view kSpecial = R"(\^$.|?*+()[]{})";
  std::string escaped;
  escaped.reserve(text.size() * 2);
  for (char c : text) {
    if (kSpecial.find(c) != std::string_view::npos) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

std::optional<RegularExpression::Match> RegularExpression::firstMatch(std::string_view text, Work* work) const {
  // One search checks the text once.
  Compiled::Call call(*compiled_, text);
  std::optional<Match> match = call.search(text, 0, 0);
  if (work) *work = call.work();
  return match;
}

std::vector<RegularExpression::Match> RegularExpression::matches(std::string_view text, Work* work) const {
  Compiled::Call call(*compiled_, text);
  const std::vector<BadSequence> bad = call.check(text);
  std::vector<Match> found;
  std::size_t offset = 0;
  std::uint32_t options = 0;
  // A call that reaches its limit ends there, with the matches found before.
  while (offset <= text.size() && !call.cutShort()) {
    std::optional<Match> match = call.search(text, bad, offset, options);
    if (!match) {
      // After an empty match, the next one may start one character on.
      if (options == 0 || offset >= text.size()) break;
      offset = characterEnd(text, offset);
      options = 0;
      continue;
    }
    const std::size_t end = match->position + match->length;
    // An empty match is followed by a search for a non-empty one at the same place.
    options = match->length == 0 ? PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED : 0;
    offset = end;
    found.push_back(std::move(*match));
  }
  if (work) *work = call.work();
  return found;
}

}  // namespace vnp::fnd
