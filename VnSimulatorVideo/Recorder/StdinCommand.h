// One command of a controlling program on the recorder's standard input, one JSON object a line:
//
//   {"method": "bar", "params": {"position": "bottom", "content": "stats", "fit": true}}
//
// Keys of "params" that a method does not use are ignored; a value of the wrong type makes the
// whole line undecodable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "VnSimulatorVideo/Overlay/OverlayBar.h"
#include "VnSimulatorVideo/Overlay/OverlayShape.h"

namespace vn {

class StdinCommand {
 public:
  enum class Incomplete { barMissingPosition, chapterMissingText };

  // What "content" and "text" of a bar command ask for; a content word the renderer has no bar for
  // stays unrecognised, with the word.
  struct RequestedBarContent {
    std::variant<BarContent, std::string> value;

    static RequestedBarContent resolved(BarContent content) { return {std::move(content)}; }
    static RequestedBarContent unrecognized(std::string word) { return {std::move(word)}; }
    bool operator==(const RequestedBarContent&) const = default;
  };

  struct Overlay {
    std::vector<OverlayShape> shapes;
    bool operator==(const Overlay&) const = default;
  };
  struct Screenshot {
    std::int64_t index = 0;
    bool operator==(const Screenshot&) const = default;
  };
  struct Chapter {
    std::string text;
    bool operator==(const Chapter&) const = default;
  };
  struct Bar {
    std::string position;
    RequestedBarContent content;
    std::optional<bool> fit;
    bool operator==(const Bar&) const = default;
  };
  // "topStatus" and "bottomStatus", kept for older controlling programs.
  struct DeprecatedStatus {
    std::string position;
    BarContent content;
    bool operator==(const DeprecatedStatus&) const = default;
  };
  struct ForceKeyframe {
    bool operator==(const ForceKeyframe&) const = default;
  };
  struct Shutdown {
    bool operator==(const Shutdown&) const = default;
  };
  struct Missing {
    Incomplete what;
    bool operator==(const Missing&) const = default;
  };
  struct Unrecognized {
    std::string method;
    bool operator==(const Unrecognized&) const = default;
  };
  using Case =
      std::variant<Overlay, Screenshot, Chapter, Bar, DeprecatedStatus, ForceKeyframe, Shutdown, Missing, Unrecognized>;

  explicit StdinCommand(Case value) : case_(std::move(value)) {}

  // The command of one line of JSON; throws JSONDecodingError when the line is no command.
  static StdinCommand decode(std::string_view line);

  const Case& value() const { return case_; }
  bool operator==(const StdinCommand&) const = default;

 private:
  Case case_;
};

}  // namespace vn
