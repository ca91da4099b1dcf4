/*
 * Turns the command line into options, taking the arguments strictly in pairs of name and value
 * and stopping at the first bad pair.
 */
#include "standin/runtime/RuntimeOptions.h"

#include <charconv>
#include <string_view>

namespace vnsim::runtime {

namespace {

std::optional<long> number(std::string_view text) {
  long value = 0;
  auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be one number of zero or more: "12x" stops short of the end and "-1" is
  // negative, so both give nothing.
  if (failure != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

}  // namespace

std::optional<RuntimeOptions> RuntimeOptions::parse(int argc, const char* const* argv, std::string* error) {
  RuntimeOptions options;
  for (int index = 1; index < argc; ++index) {
    const std::string_view name = argv[index];
    if (index + 1 >= argc) {
      *error = "missing value of " + std::string(name);
      return std::nullopt;
    }
    const std::string_view value = argv[++index];
    // Parsed for every option but needed only by the numeric ones; without a number those match no
    // branch and end as a bad option.
    auto numeric = number(value);
    if (name == "--device") {
      options.device = value;
    } else if (name == "--lock-fd" && numeric) {
      options.lockFd = static_cast<int>(*numeric);
    } else if (name == "--ready-fd" && numeric) {
      options.readyFd = static_cast<int>(*numeric);
    } else if (name == "--tie-to" && numeric && *numeric > 0) {
      options.tieTo = static_cast<pid_t>(*numeric);
    } else {
      *error = "bad option " + std::string(name) + " " + std::string(value);
      return std::nullopt;
    }
  }
  // A lockFd still at its default of -1 means the option was never given.
  if (options.device.empty() || options.lockFd < 0) {
    *error = "--device and --lock-fd are required";
    return std::nullopt;
  }
  return options;
}

}  // namespace vnsim::runtime
