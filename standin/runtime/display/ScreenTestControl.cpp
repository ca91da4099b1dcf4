/*
 * Lets tests steer rendering through the display manager: each command checks its arguments, calls
 * the manager and turns the outcome into an answer. The handlers hold the manager by shared
 * ownership.
 */
#include "standin/runtime/display/ScreenTestControl.h"

#include <charconv>

namespace vnsim::runtime {

void addScreenCommands(TestControlService& control, std::shared_ptr<DisplayManager> manager) {
  control.addCommand("idleFps", [manager](const std::vector<std::string>& arguments) {
    unsigned fps = 0;
    // A wrong number of arguments is read as empty text, so the one check below refuses it too.
    const std::string text = arguments.size() == 1 ? arguments[0] : "";
    // Parsing into an unsigned takes no minus sign, so "-1" fails instead of wrapping to a huge
    // rate; "30x" fails because `end` stops at the 'x'.
    auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), fps);
    if (text.empty() || failure != std::errc() || end != text.data() + text.size() || fps > 120) {
      return TestControlAnswer::refused("usage: idleFps <0 to 120>");
    }
    manager->setIdleFps(fps);
    return TestControlAnswer::done();
  });
  control.addCommand("renderNow", [manager](const std::vector<std::string>& arguments) {
    if (!arguments.empty()) return TestControlAnswer::refused("usage: renderNow");
    // Blocks until the frame is in the surfaces, so a test may read them as soon as it has the
    // answer.
    manager->renderNow();
    return TestControlAnswer::done();
  });
  control.addCommand("swapSurface", [manager](const std::vector<std::string>& arguments) {
    if (arguments.size() > 1) return TestControlAnswer::refused("usage: swapSurface [<display>]");
    // Left empty when no display is named, which the manager takes as the main one; the refusal
    // below then says "main".
    std::optional<std::string> display;
    if (!arguments.empty()) display = arguments[0];
    if (!manager->swapSurface(display)) return TestControlAnswer::refused("no display " + display.value_or("main"));
    return TestControlAnswer::done();
  });
  control.addDumpSection([manager] { return manager->dump(); });
}

}  // namespace vnsim::runtime
