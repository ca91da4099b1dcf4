#include "frontend/FrontEndCommand.h"

#include <nlohmann/json.hpp>

#include "VnControlCore/Text/UnicodeText.h"
#include "frontend/CommandLineJSON.h"

namespace vn::frontend {

namespace {

using Json = nlohmann::json;

const Json* member(const Json& object, const char* key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// A number with an integral value within the signed 64-bit range; anything else counts as 0. The
// parse has already made every such number an integer, whatever its notation.
std::int64_t readId(const Json* value) {
  if (!value) return 0;
  if (value->is_number_unsigned()) {
    auto number = value->get<std::uint64_t>();
    return number <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(number) : 0;
  }
  return value->is_number_integer() ? value->get<std::int64_t>() : 0;
}

double readNumber(const Json* value) { return value && value->is_number() ? value->get<double>() : 0; }

std::optional<std::string> readString(const Json* value) {
  if (value && value->is_string()) return value->get<std::string>();
  return std::nullopt;
}

// Only a JSON boolean counts; anything else takes the default.
bool readBool(const Json* value, bool fallback) { return value && value->is_boolean() ? value->get<bool>() : fallback; }

FrontEndCommand::Action decodeAction(const std::string& word, const Json& object) {
  if (word == "touch") {
    return TouchCommand{readNumber(member(object, "x")), readNumber(member(object, "y")),
                        readString(member(object, "p")) == "up"};
  }
  if (word == "text") {
    TextCommand command;
    std::string text = readString(member(object, "t")).value_or("");
    for (std::string_view character : graphemeClusters(text)) {
      if (auto key = usage(character)) command.keys.push_back(*key);
    }
    return command;
  }
  if (word == "key") {
    return KeyCommand{namedKeyUsage(readString(member(object, "k")).value_or("")),
                      readBool(member(object, "down"), true)};
  }
  if (word == "button") return ButtonCommand{readString(member(object, "b")) == "side"};
  if (word == "orientation") return OrientationCommand{readString(member(object, "o"))};
  if (word == "appearance") return AppearanceCommand{readBool(member(object, "dark"), false)};
  if (word == "reduceMotion") return ReduceMotionCommand{readBool(member(object, "on"), false)};
  return UnknownCommand{};
}

}  // namespace

std::optional<FrontEndCommand> decodeCommandLine(std::string_view line) {
  if (!isValidUTF8(line)) return std::nullopt;
  // JSON has no room for a raw NUL anywhere, but the parser would stop reading at one.
  if (line.find('\0') != std::string_view::npos) return std::nullopt;
  auto parsed = parseCommandLineJSON(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& object = *parsed;
  auto word = readString(member(object, "c"));
  if (!word) return std::nullopt;
  FrontEndCommand command;
  command.id = readId(member(object, "id"));
  command.word = *word;
  command.action = decodeAction(*word, object);
  return command;
}

}  // namespace vn::frontend
