#include "vnp/fnd/RegularExpression.h"

namespace vnp::fnd {

namespace {

RegularExpression::Match toMatch(const std::match_results<std::string_view::const_iterator>& result,
                                 std::string_view text) {
  RegularExpression::Match match;
  match.position = static_cast<std::size_t>(result[0].first - text.begin());
  match.length = static_cast<std::size_t>(result[0].length());
  for (std::size_t i = 0; i < result.size(); ++i) {
    if (result[i].matched) {
      match.groups.emplace_back(result[i].str());
    } else {
      match.groups.emplace_back(std::nullopt);
    }
  }
  return match;
}

}  // namespace

RegularExpression::RegularExpression(std::string pattern, unsigned options, std::regex compiled)
    : pattern_(std::move(pattern)), options_(options), compiled_(std::move(compiled)) {}

std::shared_ptr<RegularExpression> RegularExpression::create(std::string_view pattern, unsigned options,
                                                             ErrorRef* error) {
  auto flags = std::regex::ECMAScript;
  if (options & caseInsensitive) flags |= std::regex::icase;
  try {
    std::regex compiled(pattern.begin(), pattern.end(), flags);
    return std::make_shared<RegularExpression>(std::string(pattern), options, std::move(compiled));
  } catch (const std::regex_error& failure) {
    if (error) {
      *error = std::make_shared<Error>(
          kCocoaErrorDomain, kFormattingError,
          cf::Dict{{"NSInvalidValue", std::string(pattern)}, {kDebugDescriptionKey, std::string(failure.what())}});
    }
    return nullptr;
  }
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
  std::match_results<std::string_view::const_iterator> result;
  if (!std::regex_search(text.begin(), text.end(), result, compiled_)) return std::nullopt;
  return toMatch(result, text);
}

std::vector<RegularExpression::Match> RegularExpression::matches(std::string_view text) const {
  std::vector<Match> found;
  for (std::regex_iterator<std::string_view::const_iterator> it(text.begin(), text.end(), compiled_), end; it != end;
       ++it) {
    found.push_back(toMatch(*it, text));
  }
  return found;
}

}  // namespace vnp::fnd
