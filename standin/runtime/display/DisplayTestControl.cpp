/*
 * Turns the text arguments of test commands into calls on the display model. Each command checks
 * the number of its arguments and parses them before it touches the model, so a malformed command
 * changes nothing and answers with its usage. The model's own refusal, such as an unknown
 * identity, becomes a refused answer too. The handlers share ownership of the model, which
 * therefore lives as long as they do.
 */
#include "standin/runtime/display/DisplayTestControl.h"

#include <charconv>

namespace vnsim::runtime {

namespace {

// The number must fill the whole text: from_chars stops at the first character it can't use, so
// "12a" leaves `end` short of the text's end and is refused. Empty text and values too large for
// 64 bits come back as a failure. Both bounds are inclusive.
std::optional<std::int64_t> testNumberIn(std::string_view text, std::int64_t min, std::int64_t max) {
  std::int64_t value = 0;
  auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (failure != std::errc() || end != text.data() + text.size() || value < min || value > max) return std::nullopt;
  return value;
}

// "<w>x<h>@<scale>", whole numbers of a size a surface can have.
std::optional<DisplayModel::MainScreen> screenIn(const std::string& text) {
  const auto times = text.find('x');
  const auto at = text.find('@');
  // The '@' has to follow the 'x', otherwise the length at - times - 1 below would wrap around;
  // "390@3x844" is refused here.
  if (times == std::string::npos || at == std::string::npos || at < times) return std::nullopt;
  auto width = testNumberIn(std::string_view(text).substr(0, times), 1, 8192);
  // For "390x844@3", times is 3 and at is 7, so the height is the 3 characters from position 4,
  // "844". A second 'x' ends up in this part or the scale and fails as a number.
  auto height = testNumberIn(std::string_view(text).substr(times + 1, at - times - 1), 1, 8192);
  auto scale = testNumberIn(std::string_view(text).substr(at + 1), 1, 4);
  if (!width || !height || !scale) return std::nullopt;
  return DisplayModel::MainScreen{*width, *height, static_cast<double>(*scale)};
}

}  // namespace

void addDisplayCommands(TestControlService& control, std::shared_ptr<DisplayModel> model) {
  control.addCommand("addDisplay", [model](const std::vector<std::string>& arguments) {
    const char* usage = "usage: addDisplay integrated|external [<w>x<h>@<scale>]";
    if (arguments.empty() || arguments.size() > 2) return TestControlAnswer::refused(usage);
    if (arguments[0] != "integrated" && arguments[0] != "external") return TestControlAnswer::refused(usage);
    // Stays empty when no size is given, which leaves the size to the model.
    std::optional<DisplayModel::MainScreen> screen;
    if (arguments.size() == 2) {
      screen = screenIn(arguments[1]);
      if (!screen) return TestControlAnswer::refused("a display is <w>x<h>@<scale>, 1 to 8192 pixels at 1 to 4");
    }
    return TestControlAnswer::done(model->addDisplay(arguments[0] == "integrated", screen));
  });
  control.addCommand("removeDisplay", [model](const std::vector<std::string>& arguments) {
    if (arguments.size() != 1) return TestControlAnswer::refused("usage: removeDisplay <identity>");
    if (!model->removeDisplay(arguments[0])) {
      return TestControlAnswer::refused("no removable display " + arguments[0]);
    }
    return TestControlAnswer::done();
  });
  control.addCommand("setActive", [model](const std::vector<std::string>& arguments) {
    if (arguments.size() != 1) return TestControlAnswer::refused("usage: setActive <identity>");
    if (!model->setActive(arguments[0])) return TestControlAnswer::refused("no display " + arguments[0]);
    return TestControlAnswer::done();
  });
  control.addCommand("transition", [model](const std::vector<std::string>& arguments) {
    // The count is tested before arguments[1] is read. A wrong count and a bad number both end as
    // an empty value, so one check answers for both. The upper bound of 600000 ms is ten minutes.
    auto milliseconds = arguments.size() == 2 ? testNumberIn(arguments[1], 0, 600000) : std::nullopt;
    if (!milliseconds) return TestControlAnswer::refused("usage: transition <identity> <ms>, at most 600000");
    if (!model->transition(arguments[0], std::chrono::milliseconds(*milliseconds))) {
      return TestControlAnswer::refused("no display " + arguments[0]);
    }
    return TestControlAnswer::done();
  });
  control.addCommand("orientation", [model](const std::vector<std::string>& arguments) {
    // An empty value stands for a wrong count as well as for an unknown word.
    auto orientation = arguments.size() == 1 ? orientationFromText(arguments[0]) : std::nullopt;
    if (!orientation) {
      return TestControlAnswer::refused("usage: orientation portrait|portraitUpsideDown|landscapeLeft|landscapeRight");
    }
    model->setOrientation(*orientation);
    return TestControlAnswer::done();
  });
  control.addCommand("reportStyle", [model](const std::vector<std::string>& arguments) {
    auto style = arguments.size() == 1 ? reportStyleFromText(arguments[0]) : std::nullopt;
    if (!style) return TestControlAnswer::refused("usage: reportStyle displays|legacy|unknownActivity");
    model->setReportStyle(*style);
    return TestControlAnswer::done();
  });
  // Runs at each dump, so the section shows the model as it is then, not as it was at
  // registration.
  control.addDumpSection([model] { return model->dump(); });
}

}  // namespace vnsim::runtime
