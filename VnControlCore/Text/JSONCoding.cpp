/*
 * Holds the untemplated half of the JSON coder: decoding of single values, Base64, and the reading
 * and writing of JSON text. Text is parsed into a JSONValue first, and the decoders then check the
 * kind and range of one value at a time, leaving the output untouched when they throw. Writing
 * walks a JSONValue recursively and appends to one string. A JSONCodingPath goes along in both
 * directions, so that a failure can name the field it concerns; its text is built only when an
 * error is thrown.
 */
#include "VnControlCore/Text/JSONCoding.h"

#include <charconv>
#include <cmath>

#include "VnControlCore/Text/DoubleDescription.h"
#include "VnControlCore/Text/JSONString.h"
#include "VnControlCore/Text/UnicodeText.h"

namespace vn {

// Follows the parent links from the innermost step outwards, then prints them in reverse: key
// "items", index 2 and key "name" give "items.2.name". The root has depth 0 and adds nothing.
// Since the links are plain pointers, each parent path must outlive the paths made from it.
std::string JSONCodingPath::text() const {
  std::vector<const JSONCodingPath*> chain;
  for (const JSONCodingPath* p = this; p != nullptr && p->depth > 0; p = p->parent) chain.push_back(p);
  std::string out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!out.empty()) out += '.';
    if ((*it)->isIndex) {
      out += std::to_string((*it)->index);
    } else {
      out += (*it)->key;
    }
  }
  return out;
}

template <class Failure>
void jsonDecodingFailure(const JSONCodingPath& path, std::string message) {
  throw JSONDecodingError(Failure{path.text(), std::move(message)});
}
// The template's body is in this source file, so other files can link only against the kinds
// instantiated here; a further kind of failure used elsewhere needs its own line.
template void jsonDecodingFailure<JSONDecodingError::DataCorrupted>(const JSONCodingPath&, std::string);
template void jsonDecodingFailure<JSONDecodingError::KeyNotFound>(const JSONCodingPath&, std::string);
template void jsonDecodingFailure<JSONDecodingError::TypeMismatch>(const JSONCodingPath&, std::string);
template void jsonDecodingFailure<JSONDecodingError::ValueNotFound>(const JSONCodingPath&, std::string);

// Throws on both branches and so never returns; callers rely on this and go on as if the value had
// the right kind. A null is reported as a missing value, not as a wrong type.
void jsonTypeMismatch(const JSONValue& json, const JSONCodingPath& path, std::string_view expected) {
  if (json.is_null()) {
    jsonDecodingFailure<JSONDecodingError::ValueNotFound>(
        path, "Expected " + std::string(expected) + " but found null instead.");
  }
  jsonDecodingFailure<JSONDecodingError::TypeMismatch>(
      path, "Expected " + std::string(expected) + " but found " + json.type_name() + " instead.");
}

void jsonCheckDepth(const JSONCodingPath& path) {
  // A path exactly at the maximum depth still passes; the first level beyond it fails.
  if (path.depth > jsonMaximumDecodingDepth) {
    jsonDecodingFailure<JSONDecodingError::DataCorrupted>(
        path, "The message nests deeper than " + std::to_string(jsonMaximumDecodingDepth) + " levels.");
  }
}

const JSONValue::object_t& jsonRequireObject(const JSONValue& json, const JSONCodingPath& path) {
  if (!json.is_object()) jsonTypeMismatch(json, path, "an object");
  // The reference points into json itself, so it must not be used after that value is changed or
  // destroyed.
  return json.get_ref<const JSONValue::object_t&>();
}

void jsonEncodePrimitive(JSONValue& out, double value, const JSONCodingPath& path) {
  // JSON has no spelling for infinities or NaN, so they are refused here, where the path is still
  // known.
  if (!std::isfinite(value)) {
    throw JSONEncodingError(path.text(), "Unable to encode the non-finite number " + doubleDescription(value) + ".");
  }
  out = value;
}

void jsonDecodePrimitive(const JSONValue& json, const JSONCodingPath& path, bool& out) {
  if (!json.is_boolean()) jsonTypeMismatch(json, path, "a Bool");
  out = json.get<bool>();
}

void jsonDecodePrimitive(const JSONValue& json, const JSONCodingPath& path, double& out) {
  // Integers pass too, so 7 reads as 7.0; an integer beyond 2^53 may be rounded to the nearest
  // double.
  if (!json.is_number()) jsonTypeMismatch(json, path, "a number");
  out = json.get<double>();
}

void jsonDecodePrimitive(const JSONValue& json, const JSONCodingPath& path, std::string& out) {
  if (!json.is_string()) jsonTypeMismatch(json, path, "a string");
  out = json.get_ref<const std::string&>();
}

void jsonDecodePrimitive(const JSONValue& json, const JSONCodingPath& path, Bytes& out) {
  if (!json.is_string()) jsonTypeMismatch(json, path, "a base64 string");
  auto bytes = base64Decoded(json.get_ref<const std::string&>());
  // The value has the right kind, a string, so bad content counts as corrupted data rather than a
  // type mismatch.
  if (!bytes) jsonDecodingFailure<JSONDecodingError::DataCorrupted>(path, "Encountered Data is not valid Base64.");
  out = std::move(*bytes);
}

std::int64_t jsonDecodeSigned(const JSONValue& json, const JSONCodingPath& path, std::int64_t min, std::int64_t max) {
  // Must come before the is_number_integer() test, which is also true for unsigned values: reading
  // 2^63 as signed would wrap to a negative number. Only max is compared, on the condition that
  // min is not above zero and max is not negative. With a max of 127, 200 is refused.
  if (json.is_number_unsigned()) {
    const std::uint64_t value = json.get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(max)) {
      jsonDecodingFailure<JSONDecodingError::DataCorrupted>(
          path, "Parsed JSON number <" + std::to_string(value) + "> does not fit the field.");
    }
    return static_cast<std::int64_t>(value);
  }
  if (json.is_number_integer()) {
    const std::int64_t value = json.get<std::int64_t>();
    if (value < min || value > max) {
      jsonDecodingFailure<JSONDecodingError::DataCorrupted>(
          path, "Parsed JSON number <" + std::to_string(value) + "> does not fit the field.");
    }
    return value;
  }
  // Reached by floating-point values as well: a number stored as 7.0 is a type mismatch here,
  // whole or not.
  jsonTypeMismatch(json, path, "an integer");
}

std::uint64_t jsonDecodeUnsigned(const JSONValue& json, const JSONCodingPath& path, std::uint64_t max) {
  if (json.is_number_unsigned()) {
    const std::uint64_t value = json.get<std::uint64_t>();
    if (value > max) {
      jsonDecodingFailure<JSONDecodingError::DataCorrupted>(
          path, "Parsed JSON number <" + std::to_string(value) + "> does not fit the field.");
    }
    return value;
  }
  if (json.is_number_integer()) {
    const std::int64_t value = json.get<std::int64_t>();
    // The sign is tested before the cast, because -1 would become 2^64-1 and pass when max is the
    // full 64-bit range. A non-negative value may also be stored as signed, so this branch accepts
    // it.
    if (value < 0 || static_cast<std::uint64_t>(value) > max) {
      jsonDecodingFailure<JSONDecodingError::DataCorrupted>(
          path, "Parsed JSON number <" + std::to_string(value) + "> does not fit the field.");
    }
    return static_cast<std::uint64_t>(value);
  }
  jsonTypeMismatch(json, path, "an unsigned integer");
}

// ---------------------------------------------------------------------------------------------
// Base64

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string base64Encoded(ByteView bytes) {
  std::string out;
  // Each group of three bytes, the last one perhaps partial, takes four characters: 4 bytes give
  // (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kBase64Alphabet[(n >> 18) & 63];
    out += kBase64Alphabet[(n >> 12) & 63];
    out += kBase64Alphabet[(n >> 6) & 63];
    out += kBase64Alphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // One byte left over fills the first digit and two bits of the second, the rest being zero: "M"
  // gives "TQ==". Two bytes need three digits: "Ma" gives "TWE=".
  if (rest == 1) {
    const std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    out += kBase64Alphabet[(n >> 18) & 63];
    out += kBase64Alphabet[(n >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out += kBase64Alphabet[(n >> 18) & 63];
    out += kBase64Alphabet[(n >> 12) & 63];
    out += kBase64Alphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<Bytes> base64Decoded(std::string_view text) {
  // Unpadded text and line breaks are refused, not skipped; empty text decodes to no bytes.
  if (text.size() % 4 != 0) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int padding = 0;
    std::uint32_t n = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      if (c == '=') {
        // Padding only in the last group, only in its last two places, and only at its end.
        if (!last || j < 2) return std::nullopt;
        ++padding;
        // Padding shifts in zero bits so that n still spans 24 bits and the bytes below sit at
        // fixed places.
        n <<= 6;
        continue;
      }
      if (padding > 0) return std::nullopt;
      const int digit = base64Digit(c);
      if (digit < 0) return std::nullopt;
      n = (n << 6) | static_cast<std::uint32_t>(digit);
    }
    // The casts keep the low eight bits of each shift. "TQ==" leaves n at 0x4d0000 with two
    // paddings, so only the byte 0x4d is stored.
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (padding < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(n));
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Reading and writing JSON text

JSONValue parseJSON(ByteView bytes) {
  try {
    // The parser keeps its own stack rather than recursing, so deep input cannot exhaust ours here.
    return JSONValue::parse(bytes.begin(), bytes.end());
  } catch (const JSONValue::exception& error) {
    // The parser's own exception is replaced so that callers meet one error type for bad text and
    // bad fields. The path is empty because no field has been reached yet.
    throw JSONDecodingError(
        JSONDecodingError::DataCorrupted{"", std::string("The given data was not valid JSON: ") + error.what()});
  }
}

namespace {

void writeString(std::string& out, std::string_view s, const JSONCodingPath& path) {
  if (!isValidUTF8(s)) throw JSONEncodingError(path.text(), "Unable to encode text that is not valid UTF-8.");
  appendJSONString(out, s);
}

template <class Integer>
void writeInteger(std::string& out, Integer value) {
  // The longest 64-bit integer takes 20 characters, so the conversion cannot run out of room and
  // its error code needs no check.
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void writeValue(std::string& out, const JSONValue& value, const JSONCodingPath& path) {
  switch (value.type()) {
    case JSONValue::value_t::null:
      out += "null";
      return;
    case JSONValue::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case JSONValue::value_t::number_integer:
      writeInteger(out, value.get<std::int64_t>());
      return;
    // Kept apart from the signed case, since values above 2^63-1 would turn negative if read as
    // signed.
    case JSONValue::value_t::number_unsigned:
      writeInteger(out, value.get<std::uint64_t>());
      return;
    case JSONValue::value_t::number_float: {
      const double number = value.get<double>();
      if (!std::isfinite(number)) {
        throw JSONEncodingError(path.text(),
                                "Unable to encode the non-finite number " + doubleDescription(number) + ".");
      }
      // Whole numbers keep ".0", so that a floating-point value reads back as one.
      out += doubleDescription(number);
      return;
    }
    case JSONValue::value_t::string:
      writeString(out, value.get_ref<const std::string&>(), path);
      return;
    case JSONValue::value_t::array: {
      out += '[';
      std::size_t i = 0;
      for (const auto& element : value) {
        if (i > 0) out += ',';
        // The temporary path lives until the call returns, long enough for the deeper paths that
        // point to it.
        writeValue(out, element, path.element(i++));
      }
      out += ']';
      return;
    }
    case JSONValue::value_t::object: {
      // The object's map keeps keys in byte order, which is the order written.
      out += '{';
      bool first = true;
      for (const auto& [key, element] : value.get_ref<const JSONValue::object_t&>()) {
        if (!first) out += ',';
        first = false;
        // Shared by the key and its value, so a failure in either names the same field.
        const JSONCodingPath keyPath = path.child(key);
        writeString(out, key, keyPath);
        out += ':';
        writeValue(out, element, keyPath);
      }
      out += '}';
      return;
    }
    case JSONValue::value_t::binary:
    case JSONValue::value_t::discarded:
      break;
  }
  // Binary and discarded values leave the switch and end here.
  throw JSONEncodingError(path.text(), "Unable to encode a value that has no JSON form.");
}

}  // namespace

std::string jsonText(const JSONValue& value) {
  // A failure partway through leaves by exception and discards this string, so callers never
  // receive incomplete JSON.
  std::string out;
  writeValue(out, value, JSONCodingPath{});
  return out;
}

}  // namespace vn
