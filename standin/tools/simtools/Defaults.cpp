// defaults read|write|import|delete on the device's preference files: a domain is
// data/Library/Preferences/<domain>.plist ("Apple Global Domain": .GlobalPreferences.plist), an
// absolute path is that property list. Import replaces the domain with the file's dictionary. A
// domain with no file yet is empty; one whose file cannot be read is left as it is. Every write is
// atomic.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "standin/tools/simtools/SimTools.h"
#include "vnp/fnd/DateFormatter.h"
#include "vnp/fnd/PropertyList.h"

namespace vnsim::simtools {

namespace {

// An absolute path gains ".plist" only if it lacks it: "/tmp/a" and "/tmp/a.plist" name the same
// file. Other domains always get the suffix, and all three global names lead to one file.
std::string domainPath(const std::string& device, const std::string& domain) {
  if (!domain.empty() && domain[0] == '/') {
    return domain.size() > 6 && domain.ends_with(".plist") ? domain : domain + ".plist";
  }
  const std::string file =
      (domain == "Apple Global Domain" || domain == "NSGlobalDomain" || domain == "-g") ? ".GlobalPreferences" : domain;
  return device + "/data/Library/Preferences/" + file + ".plist";
}

// Replaces the domain's file; false after saying why on stderr.
bool store(const std::string& command, const std::string& path, const vnp::cf::Dict& values) {
  // A failure to create the folder is not reported here, because the write that follows then fails
  // and gives its own reason.
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  vnp::fnd::ErrorRef error;
  if (vnp::fnd::writePropertyListToFile(values, path, vnp::fnd::PropertyListFormat::xml, &error)) return true;
  std::fprintf(stderr, "defaults %s: could not write %s: %s\n", command.c_str(), path.c_str(),
               errorText(error).c_str());
  return false;
}

// In UTC to the second, as "2024-03-05 07:08:09 +0000". A date too far off for a calendar (a
// binary list may hold any finite one) is shown as its seconds from 1970.
std::string dateText(vnp::cf::Date date) {
  // The limit of 1e15 seconds is roughly 32 million years either side of 1970.
  if (std::fabs(date.secondsSince1970) > 1e15) {
    std::ostringstream seconds;
    seconds << date.secondsSince1970 << " seconds from 1970";
    return seconds.str();
  }
  vnp::fnd::DateFormatter formatter("yyyy-MM-dd HH:mm:ss Z");
  formatter.setSecondsFromGMT(0);
  return formatter.stringFromDate(date);
}

// Writes a value on one line, calling itself for the elements of lists and dictionaries. A
// dictionary with key a holding the list 1, true comes out as "{ a = (1, 1); }", because booleans
// print as 1 or 0. Empty ones give "()" and "{ }". Reals use the stream's default six significant
// digits, so 3.14159265 shows as 3.14159.
void describe(std::ostream& out, const vnp::cf::Value& value) {
  if (const auto* text = value.get<std::string>()) {
    out << *text;
  } else if (const auto* flag = value.get<bool>()) {
    out << (*flag ? 1 : 0);
  } else if (const auto* integer = value.get<std::int64_t>()) {
    out << *integer;
  } else if (const auto* real = value.get<double>()) {
    out << *real;
  } else if (const auto* list = value.get<vnp::cf::Array>()) {
    out << "(";
    for (std::size_t index = 0; index < list->size(); ++index) {
      out << (index ? ", " : "");
      describe(out, (*list)[index]);
    }
    out << ")";
  } else if (const auto* date = value.get<vnp::cf::Date>()) {
    out << dateText(*date);
  } else if (const auto* dictionary = value.get<vnp::cf::Dict>()) {
    out << "{";
    for (const auto& [key, element] : *dictionary) {
      out << " " << key << " = ";
      describe(out, element);
      out << ";";
    }
    out << " }";
  } else {
    out << "<data>";
  }
}

// Returns the failure code so that callers can report and leave in one statement.
int missing(const std::string& domain, const std::string& key) {
  std::fprintf(stderr, "The domain/default pair of (%s, %s) does not exist\n", domain.c_str(), key.c_str());
  return kFailure;
}

// Converts the text as the type flag asks, or gives none for an unknown flag or unsuitable text.
// Booleans take only the six spellings listed, so "yes" is refused.
std::optional<vnp::cf::Value> typed(const std::string& type, const std::string& text) {
  try {
    if (type == "-string") return vnp::cf::Value(text);
    if (type == "-bool") {
      if (text == "YES" || text == "true" || text == "1") return vnp::cf::Value(true);
      if (text == "NO" || text == "false" || text == "0") return vnp::cf::Value(false);
      return std::nullopt;
    }
    // Receives how many characters the number took. For "12abc" it is 2 of 5, so the text is
    // refused instead of being stored as 12.
    std::size_t used = 0;
    if (type == "-int") {
      const long long number = std::stoll(text, &used);
      if (used == text.size()) return vnp::cf::Value(static_cast<std::int64_t>(number));
    }
    if (type == "-float") {
      const double number = std::stod(text, &used);
      if (used == text.size()) return vnp::cf::Value(number);
    }
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

}  // namespace

// Runs one command and returns the exit code. Each branch needs the exact argument count, so a
// known command with too few or too many arguments ends at the usage text. The device is looked up
// first, so outside one even an absolute path fails.
int defaults(const std::vector<std::string>& arguments) {
  const std::string command = arguments.empty() ? "" : arguments[0];
  const std::string device = deviceDirectory();
  if (device.empty()) {
    std::fputs("defaults: not run inside a simulator device\n", stderr);
    return kFailure;
  }
  if (command == "read" && arguments.size() == 3) {
    const auto values = readStore("defaults " + command, domainPath(device, arguments[1]));
    if (!values) return kFailure;
    auto it = values->find(arguments[2]);
    if (it == values->end()) return missing(arguments[1], arguments[2]);
    std::ostringstream out;
    describe(out, it->second);
    std::printf("%s\n", out.str().c_str());
    return 0;
  }
  if (command == "write" && arguments.size() == 5) {
    // The value is converted before the file is opened, so bad text leaves the domain untouched.
    auto value = typed(arguments[3], arguments[4]);
    if (!value) {
      std::fprintf(stderr, "defaults write: cannot take \"%s\" as %s\n", arguments[4].c_str(), arguments[3].c_str());
      return kFailure;
    }
    const std::string path = domainPath(device, arguments[1]);
    auto values = readStore("defaults " + command, path);
    // None means the file exists but is unusable; going on would replace it with a dictionary
    // holding just this key. A missing file arrives as an empty dictionary, and the write then
    // creates it.
    if (!values) return kFailure;
    (*values)[arguments[2]] = *value;
    if (!store(command, path, *values)) return kFailure;
    return 0;
  }
  if (command == "import" && arguments.size() == 3) {
    // The source path is used exactly as given, with no ".plist" added. The domain's old contents
    // are not read, since nothing of them is kept.
    auto value = vnp::fnd::propertyListWithContentsOfFile(arguments[2]);
    const auto* values = value ? value->get<vnp::cf::Dict>() : nullptr;
    if (!values) {
      std::fprintf(stderr, "defaults import: %s holds no dictionary\n", arguments[2].c_str());
      return kFailure;
    }
    const std::string path = domainPath(device, arguments[1]);
    if (!store(command, path, *values)) return kFailure;
    return 0;
  }
  if (command == "delete" && arguments.size() == 3) {
    const std::string path = domainPath(device, arguments[1]);
    auto values = readStore("defaults " + command, path);
    if (!values) return kFailure;
    // erase returns how many entries it removed; with none, the command fails without rewriting
    // the file.
    if (values->erase(arguments[2]) == 0) return missing(arguments[1], arguments[2]);
    if (!store(command, path, *values)) return kFailure;
    return 0;
  }
  std::fputs(
      "usage: defaults read <domain> <key> | write <domain> <key> -string|-bool|-int|-float <value>\n"
      "       defaults import <domain> <file> | delete <domain> <key>\n",
      stderr);
  return kUsage;
}

}  // namespace vnsim::simtools
