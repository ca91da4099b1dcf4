#include "vnp/fnd/RegularExpression.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace vnp::fnd {

namespace {

// Far above what any pattern of the system needs on the texts it reads, far below what takes
// long or exhausts memory.
constexpr std::uint32_t kMatchLimit = 10'000'000;
constexpr std::uint32_t kDepthLimit = 10'000;
constexpr std::uint32_t kHeapLimitKibibytes = 64 * 1024;
// The engine's match limit is counted afresh at each start position, and a search restarts after
// every match, so a long text could still take minutes; this bounds the steps of one whole call.
constexpr std::uint64_t kStepsPerCall = 20'000'000;

int countStep(pcre2_callout_block*, void* stepsLeft) {
  auto& left = *static_cast<std::uint64_t*>(stepsLeft);
  if (left == 0) return PCRE2_ERROR_CALLOUT;
  --left;
  return 0;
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

}  // namespace

class RegularExpression::Compiled {
 public:
  Compiled(pcre2_code* code, pcre2_match_context* context) : code_(code), context_(context) {}
  ~Compiled() {
    pcre2_match_context_free(context_);
    pcre2_code_free(code_);
  }
  Compiled(const Compiled&) = delete;
  Compiled& operator=(const Compiled&) = delete;

  // The match at `offset` or after it; none when there is none or a limit was reached. The steps
  // taken are counted off `stepsLeft`.
  std::optional<Match> search(std::string_view text, std::size_t offset, std::uint32_t options,
                              std::uint64_t& stepsLeft) const {
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create_from_pattern(code_, nullptr), pcre2_match_data_free);
    if (!data) throw std::bad_alloc();
    // The shared context stays untouched: each call counts its own steps.
    std::unique_ptr<pcre2_match_context, decltype(&pcre2_match_context_free)> context(
        pcre2_match_context_copy(context_), pcre2_match_context_free);
    if (!context) throw std::bad_alloc();
    pcre2_set_callout(context.get(), countStep, &stepsLeft);
    const int count = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), offset, options,
                                  data.get(), context.get());
    if (count < 0) return std::nullopt;
    const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(data.get());
    std::uint32_t groups = 0;
    pcre2_pattern_info(code_, PCRE2_INFO_CAPTURECOUNT, &groups);
    Match match;
    match.position = vector[0];
    match.length = vector[1] - vector[0];
    for (std::uint32_t i = 0; i <= groups; ++i) {
      const PCRE2_SIZE start = vector[2 * i];
      if (i >= static_cast<std::uint32_t>(count) || start == PCRE2_UNSET) {
        match.groups.emplace_back(std::nullopt);
      } else {
        match.groups.emplace_back(std::string(text.substr(start, vector[2 * i + 1] - start)));
      }
    }
    return match;
  }

 private:
  pcre2_code* code_;
  pcre2_match_context* context_;
};

RegularExpression::RegularExpression(std::string pattern, unsigned options, std::shared_ptr<const Compiled> compiled)
    : pattern_(std::move(pattern)), options_(options), compiled_(std::move(compiled)) {}

std::shared_ptr<RegularExpression> RegularExpression::create(std::string_view pattern, unsigned options,
                                                             ErrorRef* error) {
  std::uint32_t flags = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_DOLLAR_ENDONLY | PCRE2_AUTO_CALLOUT;
  if (options & caseInsensitive) flags |= PCRE2_CASELESS;
  std::unique_ptr<pcre2_compile_context, decltype(&pcre2_compile_context_free)> compileContext(
      pcre2_compile_context_create(nullptr), pcre2_compile_context_free);
  if (!compileContext) throw std::bad_alloc();
  // Every line end the platform knows stops ".".
  pcre2_set_newline(compileContext.get(), PCRE2_NEWLINE_ANY);
  int code = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &code,
                                       &offset, compileContext.get());
  if (!compiled) {
    if (error) {
      *error = std::make_shared<Error>(
          kCocoaErrorDomain, kFormattingError,
          cf::Dict{{"NSInvalidValue", std::string(pattern)}, {kDebugDescriptionKey, errorMessage(code)}});
    }
    return nullptr;
  }
  pcre2_match_context* matchContext = pcre2_match_context_create(nullptr);
  if (!matchContext) {
    pcre2_code_free(compiled);
    throw std::bad_alloc();
  }
  pcre2_set_match_limit(matchContext, kMatchLimit);
  pcre2_set_depth_limit(matchContext, kDepthLimit);
  pcre2_set_heap_limit(matchContext, kHeapLimitKibibytes);
  auto owned = std::make_shared<const Compiled>(compiled, matchContext);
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

std::optional<RegularExpression::Match> RegularExpression::firstMatch(std::string_view text) const {
  std::uint64_t stepsLeft = kStepsPerCall;
  return compiled_->search(text, 0, 0, stepsLeft);
}

std::vector<RegularExpression::Match> RegularExpression::matches(std::string_view text) const {
  std::vector<Match> found;
  std::size_t offset = 0;
  std::uint32_t options = 0;
  std::uint64_t stepsLeft = kStepsPerCall;
  // A call that reaches its limit ends there, with the matches found before.
  while (offset <= text.size() && stepsLeft > 0) {
    std::optional<Match> match = compiled_->search(text, offset, options, stepsLeft);
    if (!match) {
      // After an empty match, the next one may start one character on.
      if (options == 0 || offset >= text.size()) break;
      offset = nextCharacter(text, offset);
      options = 0;
      continue;
    }
    const std::size_t end = match->position + match->length;
    // An empty match is followed by a search for a non-empty one at the same place.
    options = match->length == 0 ? PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED : 0;
    offset = end;
    found.push_back(std::move(*match));
  }
  return found;
}

}  // namespace vnp::fnd
