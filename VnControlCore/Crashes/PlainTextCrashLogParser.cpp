/*
 * Reads the opening lines of a plain-text crash report into a ParsedCrashLog. parse() cuts the
 * text at line breaks and hands each line to readLine(), which looks for a known key at its start
 * and fills in the matching field. A line with no known key, or with a process or date that does
 * not parse, changes nothing. When a key comes twice, the later usable value replaces the earlier.
 */
#include <algorithm>
#include <climits>
#include <optional>

#include "VnControlCore/Crashes/CrashLogParser.h"
#include "VnControlCore/Crashes/CrashReportDateFormatter.h"
#include "VnControlCore/Text/UnicodeText.h"

namespace vn {

namespace {

// Empty lines count too, so a key on the twenty-first line is not read.
constexpr int kExaminedLines = 20;

bool isBlank(char32_t character) { return isWhitespaceOrNewline(character) && !isNewline(character); }

// The UTF-8 length, by which the views advance in whole characters: U+00E9 takes 2 bytes, U+20AC
// takes 3.
std::size_t encodedLength(char32_t character) {
  if (character < 0x80) return 1;
  if (character < 0x800) return 2;
  if (character < 0x10000) return 3;
  return 4;
}

// The text after the characters of the set at its start.
std::string_view skipping(std::string_view text, bool (*inSet)(char32_t)) {
  while (!text.empty()) {
    std::optional<char32_t> character = firstCharacter(text);
    if (!character || !inSet(*character)) break;
    text.remove_prefix(encodedLength(*character));
  }
  return text;
}

// The text up to its first character of the set.
std::string_view upTo(std::string_view text, bool (*inSet)(char32_t)) {
  std::string_view rest = text;
  while (!rest.empty()) {
    std::optional<char32_t> character = firstCharacter(rest);
    if (character && inSet(*character)) break;
    // Where no character can be read, one byte is stepped over, so the loop still advances and the
    // byte stays in the result.
    rest.remove_prefix(character ? encodedLength(*character) : 1);
  }
  return text.substr(0, text.size() - rest.size());
}

// The line after its leading white space and the key, compared without regard to letter case;
// absent when the line does not begin with the key.
std::optional<std::string_view> afterKey(std::string_view line, std::string_view key) {
  line = skipping(line, isWhitespaceOrNewline);
  // Keeps the loop below from indexing past the end of a line shorter than the key.
  if (line.size() < key.size()) return std::nullopt;
  for (std::size_t i = 0; i < key.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(line[i]) != lower(key[i])) return std::nullopt;
  }
  return line.substr(key.size());
}

std::string firstWord(std::string_view text) { return std::string(upTo(trimming(text, isBlank), isBlank)); }

struct NamedProcess {
  std::string name;
  std::int32_t identifier = 0;
};

// "<name> [<integer>": a non-empty name before the bracket, then an optionally signed integer
// (0 when none follows; beyond 32 bits it stops at the nearest limit).
std::optional<NamedProcess> namedProcess(std::string_view rest) {
  rest = skipping(rest, isWhitespaceOrNewline);
  const std::size_t bracket = rest.find('[');
  // Leading white space is already gone, so a bracket at position 0 means an empty name.
  if (bracket == 0 || bracket == std::string_view::npos) return std::nullopt;
  NamedProcess process{trimming(rest.substr(0, bracket), isBlank), 0};
  std::string_view number = skipping(rest.substr(bracket + 1), isWhitespaceOrNewline);
  bool negative = false;
  if (!number.empty() && (number.front() == '-' || number.front() == '+')) {
    negative = number.front() == '-';
    number.remove_prefix(1);
  }
  long long value = 0;
  for (char c : number) {
    if (c < '0' || c > '9') break;
    // Stopping at 2147483648, one past INT_MAX, keeps the multiplication from overflowing and
    // INT_MIN reachable: "-9999999999" ends at -2147483648, while "9999999999" is clamped to
    // 2147483647 below.
    value = std::min(value * 10 + (c - '0'), static_cast<long long>(INT_MAX) + 1);
  }
  if (negative) value = -value;
  process.identifier = static_cast<std::int32_t>(std::clamp<long long>(value, INT_MIN, INT_MAX));
  return process;
}

void readLine(std::string_view line, ParsedCrashLog& parsed) {
  // The key must open the line, so "Parent Process:" does not match here and reaches its own
  // branch.
  if (auto rest = afterKey(line, "Process:")) {
    if (auto process = namedProcess(*rest)) {
      parsed.processName = std::move(process->name);
      parsed.processIdentifier = process->identifier;
      return;
    }
  }
  if (auto rest = afterKey(line, "Identifier:")) {
    parsed.identifier = firstWord(*rest);
  } else if (auto rest = afterKey(line, "Parent Process:"); rest && namedProcess(*rest)) {
    NamedProcess process = *namedProcess(*rest);
    parsed.parentProcessName = std::move(process.name);
    parsed.parentProcessIdentifier = process.identifier;
  } else if (auto rest = afterKey(line, "Path:")) {
    parsed.executablePath = firstWord(*rest);
  } else if (auto rest = afterKey(line, "Date/Time:")) {
    if (auto date = CrashReportDateFormatter::date(trimming(*rest, isBlank))) parsed.date = *date;
  }
}

}  // namespace

ParsedCrashLog PlainTextCrashLogParser::parse(std::string_view text) const {
  ParsedCrashLog parsed;
  for (int examined = 0; examined < kExaminedLines && !text.empty(); ++examined) {
    // With no break left, find_first_of gives npos, the largest size, and the minimum takes the
    // rest of the text.
    const std::size_t end = std::min(text.find_first_of("\r\n"), text.size());
    readLine(text.substr(0, end), parsed);
    text.remove_prefix(end);
    // CR LF is one break; counted as two, it would add an empty line and use up the limit twice as
    // fast.
    if (text.starts_with("\r\n")) {
      text.remove_prefix(2);
    } else if (!text.empty()) {
      text.remove_prefix(1);
    }
  }
  return parsed;
}

}  // namespace vn
