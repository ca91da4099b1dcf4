/*
 * Connects test control to the input device: each command checks its arguments, then reads or
 * changes the journal or one knob. The handlers keep a reference to the device, so it must outlive
 * the service's use of them.
 */
#include "standin/runtime/input/InputTestControl.h"

#include <charconv>

namespace vnsim::runtime {

void registerInputCommands(TestControlService& testControl, InputDevice& input) {
  testControl.addCommand("journal", [&input](const std::vector<std::string>& arguments) {
    if (!arguments.empty()) return TestControlAnswer::refused("usage: journal");
    return TestControlAnswer::done(input.journal.json());
  });
  testControl.addCommand("journal-clear", [&input](const std::vector<std::string>& arguments) {
    if (!arguments.empty()) return TestControlAnswer::refused("usage: journal-clear");
    input.journal.clear();
    return TestControlAnswer::done();
  });
  for (const char* knob : {kProbeDelayKnob, kPurpleBlockKnob, kIndigoFailNextKnob}) {
    testControl.addCommand(knob, [&input, knob](const std::vector<std::string>& arguments) {
      std::int64_t value = 0;
      const std::string text = arguments.size() == 1 ? arguments[0] : "";
      auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
      // from_chars stops at the first character it cannot use, so "12ms" is refused because the
      // end is not reached. An overflowing number sets the failure code, and "-1" parses but is
      // refused as negative.
      if (text.empty() || failure != std::errc() || end != text.data() + text.size() || value < 0) {
        return TestControlAnswer::refused(std::string("usage: ") + knob + " <non-negative integer>");
      }
      input.knobs.setValue(knob, value);
      return TestControlAnswer::done();
    });
  }
  // The state's JSON text is parsed again so that it nests as an object, not as a quoted string.
  testControl.addDumpSection([&input] { return nlohmann::json{{"input", nlohmann::json::parse(input.state.json())}}; });
}

}  // namespace vnsim::runtime
