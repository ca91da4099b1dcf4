// Draws the device's screen with cairo: the background by appearance, the state strip, the text
// field and an arrow pointing to the interface's top, in interface coordinates turned onto the
// unrotated panel by the display's rotation; touch markers where the panel was touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "standin/runtime/display/ScreenModel.h"

namespace vnsim::runtime {

// How the interface lies on the panel. Under a quarter turn the interface is the panel's height
// wide. `clockwise`: the interface's top edge lies on the panel's left edge.
enum class PanelRotation { upright, clockwise, upsideDown, counterclockwise };

// "rot0", "rot90", "rot180", "rot270"; anything else reads as upright.
PanelRotation panelRotationFromText(std::string_view text);

struct ScreenColors {
  static constexpr std::uint8_t light[3] = {242, 242, 247};
  static constexpr std::uint8_t dark[3] = {28, 28, 30};
  // A strip cell holding 0: dark, never black, so that black is only ever outside the screen.
  static constexpr std::uint8_t zeroCell[3] = {20, 20, 20};
};

class ScreenRenderer {
 public:
  // Renders the whole screen into BGRA rows of the panel's size.
  static void render(const ScreenModel& model, PanelRotation rotation, std::uint8_t* pixels, std::size_t width,
                     std::size_t height, std::size_t bytesPerRow);
  // The strip's cell size for a panel.
  static int cellSize(std::size_t width, std::size_t height);
};

}  // namespace vnsim::runtime
