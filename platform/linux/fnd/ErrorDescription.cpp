/*
 * Renders an error and its user info as one line of text for logs. errorText writes the frame and
 * sends each entry to valueText, except the underlying error, which goes to underlyingText and
 * from there back to errorText. The depth passed along grows with each nested container or error,
 * which bounds the recursion.
 */
#include "vnp/fnd/ErrorDescription.h"

namespace vnp::fnd {

namespace {

std::string valueText(const cf::Value& value, int depth) {
  // Anything nested past the limit is cut to "...", so deep data cannot exhaust the stack.
  if (depth > kDeepestNesting) return "...";
  return std::visit(
      [depth](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          return v ? "1" : "0";
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return std::to_string(v);
        } else if constexpr (std::is_same_v<T, double>) {
          return std::to_string(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<T, cf::Data>) {
          return "<" + std::to_string(v.size()) + " bytes>";
        } else if constexpr (std::is_same_v<T, cf::Array>) {
          std::string text = "(";
          // Strings are not quoted, so an array of 1 and "a" reads (1, a).
          for (std::size_t i = 0; i < v.size(); ++i) text += (i ? ", " : "") + valueText(v[i], depth + 1);
          return text + ")";
        } else if constexpr (std::is_same_v<T, cf::Dict>) {
          std::string text = "{";
          bool first = true;
          for (const auto& [key, entry] : v) {
            text += (first ? "" : ", ") + key + "=" + valueText(entry, depth + 1);
            first = false;
          }
          return text + "}";
        } else if constexpr (std::is_same_v<T, cf::URL>) {
          return "file://" + v.path;
        } else {
          return "(date)";
        }
      },
      value.storage());
}

std::string errorText(const std::string& domain, std::int64_t code, const std::string& description,
                      const cf::Dict& userInfo, int depth);

// An underlying error as a dictionary: {"domain", "code", "userInfo"}; anything else as a value.
std::string underlyingText(const cf::Value& value, int depth) {
  // A value that is not a dictionary, or one past the depth limit, goes to valueText, which prints
  // it plainly or as "...".
  const auto* error = value.get<cf::Dict>();
  if (!error || depth > kDeepestNesting) return valueText(value, depth);
  // A missing key or one of another type reads as an empty string, so a partial dictionary still
  // prints. The code falls back to 0 in the same way.
  auto text = [&](const char* key) {
    auto it = error->find(key);
    const auto* found = it == error->end() ? nullptr : it->second.get<std::string>();
    return found ? *found : std::string();
  };
  auto codeIt = error->find("code");
  const auto* code = codeIt == error->end() ? nullptr : codeIt->second.get<std::int64_t>();
  auto infoIt = error->find("userInfo");
  const auto* userInfo = infoIt == error->end() ? nullptr : infoIt->second.get<cf::Dict>();
  // Must outlive info, which may refer to it until the return.
  const cf::Dict empty;
  const cf::Dict& info = userInfo ? *userInfo : empty;
  // A temporary Error supplies the description, so nested errors get the same fallback sentence as
  // the outer one.
  return errorText(text("domain"), code ? *code : 0,
                   Error(text("domain"), code ? *code : 0, info).localizedDescription(), info, depth + 1);
}

std::string errorText(const std::string& domain, std::int64_t code, const std::string& description,
                      const cf::Dict& userInfo, int depth) {
  std::string text = "Error Domain=" + domain + " Code=" + std::to_string(code) + " \"" + description + "\" UserInfo={";
  bool first = true;
  for (const auto& [key, value] : userInfo) {
    text += (first ? "" : ", ") + key + "=" +
            (key == kUnderlyingErrorKey ? underlyingText(value, depth) : valueText(value, depth + 1));
    first = false;
  }
  return text + "}";
}

}  // namespace

std::string fullDescription(const Error& error) {
  return errorText(error.domain(), error.code(), error.localizedDescription(), error.userInfo(), 1);
}

}  // namespace vnp::fnd
