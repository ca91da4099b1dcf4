/*
 * Supplies the command-line options and the fixed attribute lists for the protocol's texts. The
 * lookups rely on enumerator order, so the enumerations and the tables have to change together.
 */
#include "VnSimulatorBridgeProtocol/BridgeAXWire.h"

namespace vn::BridgeAXWire {

namespace {

// Indexed by the Request enumerator. The first slot just keeps the place of verb, for which flag()
// returns before it reads the table.
constexpr std::array<std::string_view, 21> kRequestFlags{
    "",
    "--pid",
    "--display-id",
    "--max-depth",
    "--max-nodes",
    "--automation-mode",
    "--traversal",
    "--client-type",
    "--attributes",
    "--explain-unreachable",
    "--x",
    "--y",
    "--method",
    "--action",
    "--value",
    "--setting",
    "--enabled",
    "--assert-key",
    "--assert-value",
    "--busy-threshold-ms",
    "--quiet-window-ms",
};

}  // namespace

const std::vector<std::string>& defaultFetchList() {
  static const std::vector<std::string> list = [] {
    std::vector<std::string> texts;
    // Runs through children inclusive, positions 0 to 8, which gives nine texts; a key inserted
    // before children would join the default list.
    for (int i = 0; i <= static_cast<int>(Node::children); ++i) {
      texts.emplace_back(rawValue(static_cast<Node>(i)));
    }
    return texts;
  }();
  return list;
}

const std::array<Node, 4>& interactableAttributes() {
  static constexpr std::array<Node, 4> members{Node::isVisible, Node::visiblePoint, Node::centerPoint,
                                               Node::userInteractionEnabled};
  return members;
}

std::string_view key(Request member) { return rawValue(member); }

std::optional<std::string_view> flag(Request member) {
  if (member == Request::verb) return std::nullopt;
  return kRequestFlags[static_cast<std::size_t>(member)];
}

std::vector<std::string> argument(Request member, std::string_view value) {
  // For pid and "42" the result is "--pid", "42", two separate arguments.
  auto option = flag(member);
  if (!option) return {};
  return {std::string(*option), std::string(value)};
}

}  // namespace vn::BridgeAXWire
