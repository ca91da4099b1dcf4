#include "frontend/FrontEndCommand.h"

#include <type_traits>

#include "VnControlCore/Text/JSONAsWritten.h"
#include "VnControlCore/Text/JSONCoding.h"
#include "VnControlCore/Text/UnicodeText.h"

namespace vn::frontend {

// A key of a command line as the tool reads it: a value of another JSON type is no value, and an
// id is only a whole number within the signed 64-bit range (the parse has already made every such
// number an integer, whatever its notation).
template <class T>
struct Loose {
  std::optional<T> value;
};

}  // namespace vn::frontend

namespace vn {

template <class T>
struct JSONCoding<frontend::Loose<T>> {
  static void encode(JSONValue& out, const frontend::Loose<T>& loose, const JSONCodingPath& path) {
    if (loose.value) jsonEncodeValue(out, *loose.value, path);
  }
  static void decode(const JSONValue& json, const JSONCodingPath&, frontend::Loose<T>& out) {
    if constexpr (std::is_same_v<T, bool>) {
      if (json.is_boolean()) out.value = json.get<bool>();
    } else if constexpr (std::is_same_v<T, double>) {
      if (json.is_number()) out.value = json.get<double>();
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (json.is_string()) out.value = json.get_ref<const std::string&>();
    } else {
      static_assert(std::is_same_v<T, std::int64_t>);
      if (json.is_number_unsigned()) {
        const auto number = json.get<std::uint64_t>();
        if (number <= static_cast<std::uint64_t>(INT64_MAX)) out.value = static_cast<std::int64_t>(number);
      } else if (json.is_number_integer()) {
        out.value = json.get<std::int64_t>();
      }
    }
  }
};

}  // namespace vn

namespace vn::frontend {

namespace {

// Every key of every command: each command reads the ones it has.
struct CommandLine {
  std::optional<Loose<std::string>> c;
  std::optional<Loose<std::int64_t>> id;
  std::optional<Loose<double>> x, y;
  std::optional<Loose<std::string>> p, t, k, b, o;
  std::optional<Loose<bool>> down, dark, on;

  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("c", self.c);
    c.field("id", self.id);
    c.field("x", self.x);
    c.field("y", self.y);
    c.field("p", self.p);
    c.field("t", self.t);
    c.field("k", self.k);
    c.field("b", self.b);
    c.field("o", self.o);
    c.field("down", self.down);
    c.field("dark", self.dark);
    c.field("on", self.on);
  }
};

// The key's value, absent when the line lacks it or it has another type.
template <class T>
std::optional<T> valueOf(const std::optional<Loose<T>>& key) {
  return key ? key->value : std::nullopt;
}

FrontEndCommand::Action decodeAction(const std::string& word, const CommandLine& line) {
  if (word == "touch") {
    return TouchCommand{valueOf(line.x).value_or(0), valueOf(line.y).value_or(0), valueOf(line.p) == "up"};
  }
  if (word == "text") {
    TextCommand command;
    const std::string text = valueOf(line.t).value_or("");
    for (std::string_view character : graphemeClusters(text)) {
      if (auto key = usage(character)) command.keys.push_back(*key);
    }
    return command;
  }
  if (word == "key") return KeyCommand{namedKeyUsage(valueOf(line.k).value_or("")), valueOf(line.down).value_or(true)};
  if (word == "button") return ButtonCommand{valueOf(line.b) == "side"};
  if (word == "orientation") return OrientationCommand{valueOf(line.o)};
  if (word == "appearance") return AppearanceCommand{valueOf(line.dark).value_or(false)};
  if (word == "reduceMotion") return ReduceMotionCommand{valueOf(line.on).value_or(false)};
  return UnknownCommand{};
}

}  // namespace

std::optional<FrontEndCommand> decodeCommandLine(std::string_view text) {
  if (!isValidUTF8(text)) return std::nullopt;
  // JSON has no room for a raw NUL anywhere, but the parser would stop reading at one.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  auto parsed = jsonAsWritten(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  CommandLine line;
  jsonDecodeValue(*parsed, JSONCodingPath{}, line);
  auto word = valueOf(line.c);
  if (!word) return std::nullopt;
  FrontEndCommand command;
  command.id = valueOf(line.id).value_or(0);
  command.word = *word;
  command.action = decodeAction(*word, line);
  return command;
}

}  // namespace vn::frontend
