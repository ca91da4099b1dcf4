#include "XMLPropertyListReader.h"

#include <expat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "PropertyListLimits.h"

namespace vnp::fnd {

namespace {

enum class Kind { plist, array, dict, key, string, integer, real, yes, no, date, data };

std::optional<Kind> kindNamed(std::string_view name) {
  static constexpr std::pair<std::string_view, Kind> kNames[] = {
      {"plist", Kind::plist},   {"array", Kind::array},     {"dict", Kind::dict}, {"key", Kind::key},
      {"string", Kind::string}, {"integer", Kind::integer}, {"real", Kind::real}, {"true", Kind::yes},
      {"false", Kind::no},      {"date", Kind::date},       {"data", Kind::data},
  };
  for (const auto& [spelling, kind] : kNames) {
    if (name == spelling) return kind;
  }
  return std::nullopt;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trimmedFront(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  return text;
}

// The texts of numbers, dates and data are read leniently, a text that is no number making 0, as
// they have always been read: a list that was read once is not refused later.

// An optional sign, then digits in C's bases (0x for 16, a leading 0 for 8); beyond 64 bits the
// largest magnitude, and a negative one wraps.
std::int64_t integerOf(const std::string& text) {
  const char* at = trimmedFront(text).data();
  bool negative = false;
  if (*at == '-') {
    negative = true;
    ++at;
  } else if (*at == '+') {
    ++at;
  }
  const std::uint64_t magnitude = std::strtoull(at, nullptr, 0);
  return static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude);
}

// Seconds since 1970 of "YYYY-MM-DDTHH:MM:SSZ"; fields out of their range end the reading there,
// those after them count as 0, and a text too short to hold a date and a time is 1970 itself.
double dateOf(const std::string& text) {
  const std::string_view rest = trimmedFront(text);
  if (rest.size() < 11) return 0;
  std::tm fields{};
  ::strptime(rest.data(), "%Y-%m-%dT%H:%M:%SZ", &fields);
  return static_cast<double>(::timegm(&fields));
}

// Base64 in groups of four of its characters (and '='), every other character skipped; an '='
// stands for the bytes that depend on it, and an incomplete group at the end makes none.
cf::Data dataOf(const std::string& text) {
  const auto sextet = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    if (c == '=') return -1;
    return -2;
  };
  cf::Data bytes;
  bytes.reserve(text.size() / 4 * 3);
  int group[4];
  int filled = 0;
  for (const char c : text) {
    const int value = sextet(c);
    if (value == -2) continue;
    group[filled++] = value;
    if (filled < 4) continue;
    filled = 0;
    for (int byte = 0; byte < 3; ++byte) {
      const int high = group[byte];
      const int low = group[byte + 1];
      if (high < 0 || low < 0) continue;
      bytes.push_back(static_cast<std::uint8_t>((high << (2 * byte + 2)) | (low >> (4 - 2 * byte))));
    }
  }
  return bytes;
}

}  // namespace

// The parser's events, turned into values on a stack of the elements open. The first fault stops
// the parser; a value is only whole once its element has ended.
class XMLPropertyListReader::Builder {
 public:
  explicit Builder(XMLPropertyListReader& reader) : reader_(reader) {}

  std::optional<cf::Value> parse(XML_Parser parser) {
    parser_ = parser;
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, &Builder::started, &Builder::ended);
    XML_SetCharacterDataHandler(parser, &Builder::characters);
    // Entities are what lets a few bytes of XML stand for many; property lists declare none, and a
    // reference to one the parser has not seen (behind an external document type) is no text.
    XML_SetEntityDeclHandler(parser, &Builder::entityDeclared);
    XML_SetSkippedEntityHandler(parser, &Builder::entitySkipped);
    // Declared attributes' defaults are given to every element of the name the parser starts, so
    // a few bytes of declarations cost at each element; property lists declare none.
    XML_SetAttlistDeclHandler(parser, &Builder::attributesDeclared);
    // Lists with whitespace before the XML declaration, which XML does not allow, have always been
    // read.
    std::string_view data = reader_.data_;
    while (!data.empty() && isSpace(data.front())) data.remove_prefix(1);
    std::size_t at = 0;
    do {
      const std::size_t size = std::min<std::size_t>(data.size() - at, std::numeric_limits<int>::max());
      const bool last = at + size == data.size();
      if (XML_Parse(parser, data.data() + at, static_cast<int>(size), last) != XML_STATUS_OK) {
        if (!failed()) reader_.fault_ = atLine(XML_ErrorString(XML_GetErrorCode(parser)));
        return std::nullopt;
      }
      at += size;
    } while (at < data.size());
    return std::move(result_);
  }

 private:
  struct Frame {
    Kind kind;
    cf::Value value;                 // an array's or dictionary's, as built so far
    std::optional<std::string> key;  // a dictionary's key waiting for its value
    bool filled = false;             // whether the plist element has its value
  };

  static bool isContainer(Kind kind) { return kind == Kind::array || kind == Kind::dict; }

  // The parser may still report the rest of the token it stopped in.
  bool failed() const { return !reader_.fault_.empty(); }

  std::string atLine(std::string_view reason) const {
    return std::string(reason) + " at line " + std::to_string(XML_GetCurrentLineNumber(parser_));
  }

  void fail(std::string_view reason) {
    if (failed()) return;
    reader_.fault_ = atLine(reason);
    XML_StopParser(parser_, XML_FALSE);
  }

  void start(std::string_view name) {
    if (failed()) return;
    ++reader_.elements_;
    auto kind = kindNamed(name);
    if (!kind) return fail("an element that is no property-list value");
    if (!stack_.empty()) {
      Frame& parent = stack_.back();
      if (parent.kind != Kind::plist && !isContainer(parent.kind)) return fail("an element inside a value");
      if (*kind == Kind::plist) return fail("a plist element inside another");
      if (parent.kind == Kind::plist && parent.filled) return fail("more than one value at the top");
      if (parent.kind == Kind::dict) {
        if (*kind == Kind::key) {
          if (parent.key) return fail("a key without a value");
        } else if (!parent.key) {
          return fail("a value without a key");
        }
      }
    }
    // A key anywhere but in a dictionary is read as a text.
    if (*kind == Kind::key && (stack_.empty() || stack_.back().kind != Kind::dict)) kind = Kind::string;
    if (isContainer(*kind)) {
      // The outermost container lies at depth 0.
      if (++containers_ - 1 > kPropertyListMaximumDepth) return fail(kPropertyListTooDeep);
      stack_.push_back(Frame{*kind, *kind == Kind::array ? cf::Value(cf::Array{}) : cf::Value(cf::Dict{}), {}});
    } else {
      stack_.push_back(Frame{*kind, {}, {}});
      text_.clear();
    }
  }

  void end() {
    if (failed()) return;
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    switch (frame.kind) {
      case Kind::plist:
        if (!frame.filled) fail("no value");
        return;
      case Kind::array:
      case Kind::dict:
        // A last key without a value is dropped, as it has always been.
        --containers_;
        return deliver(std::move(frame.value));
      case Kind::key:
        stack_.back().key = std::move(text_);
        return;
      case Kind::string:
        return deliver(std::move(text_));
      case Kind::integer:
        return deliver(integerOf(text_));
      case Kind::real:
        return deliver(std::strtod(text_.c_str(), nullptr));
      case Kind::yes:
        return deliver(true);
      case Kind::no:
        return deliver(false);
      case Kind::date: {
        // A year of four digits may still name a second past them (a day of 0 in 0000, a second
        // of 60 at the end of 9999), which the form cannot carry back.
        const double seconds = dateOf(text_);
        if (seconds < kEarliestXMLDate || seconds > kLatestXMLDate) return fail(kPropertyListDateOutsideXML);
        return deliver(cf::Date{seconds});
      }
      case Kind::data:
        return deliver(dataOf(text_));
    }
  }

  void deliver(cf::Value value) {
    if (stack_.empty()) {
      result_ = std::move(value);
      return;
    }
    Frame& parent = stack_.back();
    if (parent.kind == Kind::plist) {
      parent.filled = true;
      result_ = std::move(value);
    } else if (parent.kind == Kind::array) {
      parent.value.get<cf::Array>()->push_back(std::move(value));
    } else {
      parent.value.get<cf::Dict>()->insert_or_assign(std::move(*parent.key), std::move(value));
      parent.key.reset();
    }
  }

  void text(std::string_view characters) {
    if (failed() || stack_.empty()) return;
    if (stack_.back().kind != Kind::plist && !isContainer(stack_.back().kind)) {
      text_ += characters;
    } else if (!std::all_of(characters.begin(), characters.end(), isSpace)) {
      fail("text outside a value");
    }
  }

  static Builder& of(void* data) { return *static_cast<Builder*>(data); }
  static void started(void* data, const XML_Char* name, const XML_Char** /*attributes*/) { of(data).start(name); }
  static void ended(void* data, const XML_Char* /*name*/) { of(data).end(); }
  static void characters(void* data, const XML_Char* text, int length) {
    of(data).text(std::string_view(text, static_cast<std::size_t>(length)));
  }
  static void entityDeclared(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                             const XML_Char*, const XML_Char*) {
    of(data).fail("an entity declaration");
  }
  static void entitySkipped(void* data, const XML_Char*, int) { of(data).fail("a reference to an unknown entity"); }
  static void attributesDeclared(void* data, const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    of(data).fail("an attribute list declaration");
  }

  XMLPropertyListReader& reader_;
  XML_Parser parser_ = nullptr;
  std::vector<Frame> stack_;
  int containers_ = 0;
  std::string text_;  // the characters of the value being read; values hold no elements
  std::optional<cf::Value> result_;
};

std::optional<cf::Value> XMLPropertyListReader::read() {
  fault_.clear();
  elements_ = 0;
  const std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreate("UTF-8"), XML_ParserFree);
  if (!parser) {
    fault_ = "no memory for the parser";
    return std::nullopt;
  }
  return Builder(*this).parse(parser.get());
}

}  // namespace vnp::fnd
