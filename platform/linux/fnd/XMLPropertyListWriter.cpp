/*
 * Turns a value into the text of an XML property list, gathered in out_ between a fixed header and
 * footer. append recurses through arrays and dictionaries, its depth serving both as the number of
 * tabs and as the measure against the nesting limit. Keys, strings, numbers and dates pass through
 * appendText, which checks and escapes them. The first value that has no XML form leaves its
 * reason in fault_, and the false it returns is handed up through every level until write returns
 * nothing.
 */
#include "XMLPropertyListWriter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "PropertyListLimits.h"
#include "UTF8Text.h"

namespace vnp::fnd {

namespace {

constexpr std::string_view kHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";
constexpr std::string_view kFooter = "</plist>\n";

// A line of base64 holds 76 characters less 8 for each tab before it; the tabs stop at eight, so
// a line is never shorter than 12.
constexpr int kDataIndentLimit = 8;
constexpr std::size_t kDataLineWidth = 76;

// Characters of XML 1.0 documents: of the controls only tab, line feed and carriage return, and
// neither U+FFFE nor U+FFFF.
bool isXMLCharacter(char32_t point) {
  // Surrogates and points beyond U+10FFFF need no test, because nextCodePoint has already refused
  // them.
  if (point < 0x20) return point == '\t' || point == '\n' || point == '\r';
  return point != 0xFFFE && point != 0xFFFF;
}

std::string codePointName(char32_t point) {
  char name[16];
  std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(point));
  return name;
}

void appendBase64(std::string& out, const std::uint8_t* bytes, std::size_t count) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t at = 0; at < count; at += 3) {
    const std::size_t left = count - at;
    // Missing bytes count as zero bits and their digits become '='. The two bytes 4D 61 make the
    // group 4D6100, written as "TWE=".
    const std::uint32_t group =
        (bytes[at] << 16) | (left > 1 ? bytes[at + 1] << 8 : 0) | (left > 2 ? bytes[at + 2] : 0);
    out += kDigits[(group >> 18) & 0x3F];
    out += kDigits[(group >> 12) & 0x3F];
    out += left > 1 ? kDigits[(group >> 6) & 0x3F] : '=';
    out += left > 2 ? kDigits[group & 0x3F] : '=';
  }
}

// Text that reads back as the same double: 17 significant digits, as printf's %.17g writes them.
// Zero keeps a decimal point, as stored lists have it.
std::string realText(double value) {
  // These spellings are chosen here rather than left to to_chars, and strtod in the reader
  // understands them.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "+infinity" : "-infinity";
  // Negative zero equals 0, so only its sign bit tells it apart; to_chars would write both without
  // a decimal point.
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  // The longest result, with sign, point, 17 digits and an exponent such as e-308, takes 24
  // characters. 0.1 comes out as 0.10000000000000001.
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 17);
  return std::string(text, written.ptr);
}

}  // namespace

std::optional<std::string> XMLPropertyListWriter::write(const cf::Value& value) {
  // A failed write leaves partial text behind, and a successful one a moved-from string; clearing
  // both members lets the writer be used again.
  out_.clear();
  fault_.clear();
  out_ += kHeader;
  if (!append(value, 0)) return std::nullopt;
  out_ += kFooter;
  return std::move(out_);
}

bool XMLPropertyListWriter::fail(std::string reason) {
  fault_ = std::move(reason);
  return false;
}

void XMLPropertyListWriter::indent(int depth) { out_.append(static_cast<std::size_t>(depth), '\t'); }

bool XMLPropertyListWriter::append(const cf::Value& value, int depth) {
  // The branches compare exact types, so a bool is never written as an integer. Those that do not
  // return a result themselves reach the final return true.
  return std::visit(
      [&](const auto& v) -> bool {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          indent(depth);
          out_ += v ? "<true/>\n" : "<false/>\n";
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          // The longest integer, -9223372036854775808, takes 20 characters.
          char text[24];
          const auto written = std::to_chars(text, text + sizeof text, v);
          return appendText("integer", std::string_view(text, written.ptr), depth);
        } else if constexpr (std::is_same_v<T, double>) {
          return appendText("real", realText(v), depth);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return appendText("string", v, depth);
        } else if constexpr (std::is_same_v<T, cf::Data>) {
          appendData(v, depth);
        } else if constexpr (std::is_same_v<T, cf::Date>) {
          return appendDate(v, depth);
        } else if constexpr (std::is_same_v<T, cf::Array>) {
          // Checked before the container writes anything, and for empty ones too. The outermost
          // lies at depth 0, as in the reader, so both accept the same nesting.
          if (depth > kPropertyListMaximumDepth) return fail(kPropertyListTooDeep);
          indent(depth);
          if (v.empty()) {
            out_ += "<array/>\n";
            return true;
          }
          out_ += "<array>\n";
          for (const auto& item : v) {
            if (!append(item, depth + 1)) return false;
          }
          indent(depth);
          out_ += "</array>\n";
        } else if constexpr (std::is_same_v<T, cf::Dict>) {
          if (depth > kPropertyListMaximumDepth) return fail(kPropertyListTooDeep);
          indent(depth);
          if (v.empty()) {
            out_ += "<dict/>\n";
            return true;
          }
          out_ += "<dict>\n";
          for (const auto& [key, item] : v) {
            // A key and its value are siblings at the same depth. A key that cannot be written
            // stops the dictionary before its value is tried.
            if (!appendText("key", key, depth + 1) || !append(item, depth + 1)) return false;
          }
          indent(depth);
          out_ += "</dict>\n";
        } else if constexpr (std::is_same_v<T, cf::URL>) {
          return fail("a URL has no property-list form");
        } else {
          return fail("null has no property-list form");
        }
        return true;
      },
      value.storage());
}

// The second the date lies in, its year in four digits.
bool XMLPropertyListWriter::appendDate(cf::Date date, int depth) {
  if (!std::isfinite(date.secondsSince1970)) return fail(kPropertyListDateNotFinite);
  // Rounds down rather than towards zero: -0.5 becomes -1, which is 1969-12-31T23:59:59Z, the
  // second that holds it.
  const double seconds = std::floor(date.secondsSince1970);
  // Must come before the conversion to time_t, which is undefined for a double out of its range;
  // it also keeps the year within four digits.
  if (seconds < kEarliestXMLDate || seconds > kLatestXMLDate) return fail(kPropertyListDateOutsideXML);
  const auto time = static_cast<std::time_t>(seconds);
  std::tm fields{};
  ::gmtime_r(&time, &fields);
  char text[32];
  const int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", fields.tm_year + 1900,
                                   fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
  return appendText("date", std::string_view(text, static_cast<std::size_t>(length)), depth);
}

// The element with the text as its content, escaped. A carriage return is written as a reference:
// a reader of XML takes one as it stands for a line feed.
bool XMLPropertyListWriter::appendText(std::string_view element, std::string_view text, int depth) {
  indent(depth);
  out_ += '<';
  out_ += element;
  out_ += '>';
  for (std::size_t at = 0; at < text.size();) {
    // nextCodePoint moves the position on, so the start is kept for the copy of the sequence and
    // for the byte named in a fault.
    const std::size_t start = at;
    const auto point = nextCodePoint(text, at);
    if (!point) {
      // Only keys and strings can fail here, since the texts of numbers and dates are plain ASCII
      // made by this writer.
      return fail("a " + std::string(element == "key" ? "key" : "string") +
                  " holding bytes that are not UTF-8 (at byte " + std::to_string(start) + "), which XML cannot carry");
    }
    if (!isXMLCharacter(*point)) {
      return fail("a " + std::string(element == "key" ? "key" : "string") + " holding " + codePointName(*point) +
                  " (at byte " + std::to_string(start) + "), which XML cannot carry");
    }
    switch (*point) {
      case '&':
        out_ += "&amp;";
        break;
      case '<':
        out_ += "&lt;";
        break;
      case '>':
        out_ += "&gt;";
        break;
      case '\r':
        out_ += "&#13;";
        break;
      default:
        // Copies the original bytes, so a sequence of several bytes stays whole and nothing is
        // encoded again.
        out_.append(text.substr(start, at - start));
    }
  }
  out_ += "</";
  out_ += element;
  out_ += ">\n";
  return true;
}

void XMLPropertyListWriter::appendData(const cf::Data& data, int depth) {
  indent(depth);
  out_ += "<data>\n";
  const int tabs = std::min(depth, kDataIndentLimit);
  // Four digits carry three bytes: at depth 1 a line has 68 digits for 51 bytes, and from depth 8
  // on 12 digits for 9. Being a multiple of three, the count lets '=' appear only on the last
  // line.
  const std::size_t bytesPerLine = (kDataLineWidth - 8 * static_cast<std::size_t>(tabs)) / 4 * 3;
  for (std::size_t at = 0; at < data.size(); at += bytesPerLine) {
    indent(tabs);
    appendBase64(out_, data.data() + at, std::min(bytesPerLine, data.size() - at));
    out_ += '\n';
  }
  // The tags keep the full depth even where the lines between them stop at eight tabs.
  indent(depth);
  out_ += "</data>\n";
}

}  // namespace vnp::fnd
