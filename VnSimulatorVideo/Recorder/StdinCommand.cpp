/*
 * Decodes one line of JSON into a typed command. The parameters are optional fields of one
 * structure, and the method name then decides which of them count and what a missing one means.
 * Malformed JSON and wrong types leave as exceptions, while a missing required parameter or an
 * unknown method becomes a command value of its own, which the caller can report.
 */
#include "VnSimulatorVideo/Recorder/StdinCommand.h"

#include "VnControlCore/Text/JSONAsWritten.h"
#include "VnControlCore/Text/JSONCoding.h"

namespace vn {

namespace {

struct StdinParameters {
  std::optional<std::vector<OverlayShape>> overlays;
  std::optional<std::int64_t> index;
  std::optional<std::string> text;
  std::optional<std::string> position;
  std::optional<std::string> content;
  std::optional<bool> fit;

  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("overlays", self.overlays);
    c.field("index", self.index);
    c.field("text", self.text);
    c.field("position", self.position);
    c.field("content", self.content);
    c.field("fit", self.fit);
  }
};

struct StdinLine {
  std::string method;
  std::optional<StdinParameters> params;

  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("method", self.method);
    c.field("params", self.params);
  }
};

StdinCommand::RequestedBarContent barContent(const StdinParameters& params) {
  // Absent and empty content both hide the bar, while the word text without a text shows an empty
  // string.
  if (!params.content || params.content->empty())
    return StdinCommand::RequestedBarContent::resolved(BarContent::hidden());
  if (*params.content == "text")
    return StdinCommand::RequestedBarContent::resolved(BarContent::showing(params.text.value_or("")));
  if (*params.content == "stats") return StdinCommand::RequestedBarContent::resolved(BarContent::stats());
  return StdinCommand::RequestedBarContent::unrecognized(*params.content);
}

StdinCommand::DeprecatedStatus deprecatedStatus(std::string position, const StdinParameters& params) {
  // Only an absent text hides the bar; an empty one still goes through showing.
  return {std::move(position), params.text ? BarContent::showing(*params.text) : BarContent::hidden()};
}

}  // namespace

StdinCommand StdinCommand::decode(std::string_view line) {
  StdinLine decoded{};
  // Types are checked before the method is looked at, so a shutdown whose index is a string throws
  // instead of shutting down.
  jsonDecodeValue(parseJSONAsWritten(line), JSONCodingPath{}, decoded);
  const StdinParameters params = decoded.params.value_or(StdinParameters{});
  const std::string& method = decoded.method;
  // An absent list counts as an empty one, which clears the overlay.
  if (method == "overlay") return StdinCommand(Overlay{params.overlays.value_or(std::vector<OverlayShape>{})});
  if (method == "screenshot") return StdinCommand(Screenshot{params.index.value_or(0)});
  if (method == "chapter") {
    if (!params.text || params.text->empty()) return StdinCommand(Missing{Incomplete::chapterMissingText});
    return StdinCommand(Chapter{*params.text});
  }
  if (method == "bar") {
    // Unlike a chapter's text, an empty position is accepted here.
    if (!params.position) return StdinCommand(Missing{Incomplete::barMissingPosition});
    return StdinCommand(Bar{*params.position, barContent(params), params.fit});
  }
  if (method == "topStatus") return StdinCommand(deprecatedStatus("top", params));
  if (method == "bottomStatus") return StdinCommand(deprecatedStatus("bottom", params));
  if (method == "force_keyframe") return StdinCommand(ForceKeyframe{});
  if (method == "shutdown") return StdinCommand(Shutdown{});
  // Names are matched exactly, so Shutdown with a capital ends up here.
  return StdinCommand(Unrecognized{method});
}

}  // namespace vn
