/*
 * Paints one frame straight into the caller's pixels. The background covers the panel
 * untransformed; then a matrix turns interface coordinates onto the panel for the strip, the arrow
 * and the text, and is reset for the touch markers, which are already in panel pixels. Later steps
 * paint over earlier ones, so a marker can hide strip cells.
 */
#include "standin/runtime/display/ScreenRenderer.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace vnsim::runtime {

namespace {

void setColor(cairo_t* cr, const std::uint8_t (&rgb)[3]) {
  cairo_set_source_rgb(cr, rgb[0] / 255.0, rgb[1] / 255.0, rgb[2] / 255.0);
}

// Interface (x, y) to panel: upright (x, y); clockwise (y, h - x); upside down (w - x, h - y);
// counterclockwise (w - y, x); w and h the panel's sides.
cairo_matrix_t interfaceToPanel(PanelRotation rotation, double w, double h) {
  cairo_matrix_t m;
  switch (rotation) {
    case PanelRotation::upright:
      cairo_matrix_init(&m, 1, 0, 0, 1, 0, 0);
      break;
    case PanelRotation::clockwise:
      // cairo takes xx, yx, xy, yy, x0, y0, so this is x' = y and y' = h - x. On a panel 1000 high
      // the interface's origin lands at (0, 1000), the bottom left corner, and its top edge runs
      // up the left side.
      cairo_matrix_init(&m, 0, -1, 1, 0, 0, h);
      break;
    case PanelRotation::upsideDown:
      cairo_matrix_init(&m, -1, 0, 0, -1, w, h);
      break;
    case PanelRotation::counterclockwise:
      cairo_matrix_init(&m, 0, 1, -1, 0, w, 0);
      break;
  }
  return m;
}

// The centre and radius go through the matrix in force, so panel coordinates need the identity
// matrix set first.
void disc(cairo_t* cr, const ScreenPoint& at, double radius, double r, double g, double b) {
  cairo_set_source_rgb(cr, r, g, b);
  cairo_arc(cr, at.x, at.y, radius, 0, 2 * M_PI);
  cairo_fill(cr);
}

}  // namespace

// Unknown text is no error, so a misspelt rotation draws upright.
PanelRotation panelRotationFromText(std::string_view text) {
  if (text == "rot90") return PanelRotation::clockwise;
  if (text == "rot180") return PanelRotation::upsideDown;
  if (text == "rot270") return PanelRotation::counterclockwise;
  return PanelRotation::upright;
}

// Seventeen is the strip's 16 columns and the margin cell before them. The division drops the
// remainder: a panel 1170 by 2532 gets 1170 / 17 = 68. A side under 17 pixels gives 0.
int ScreenRenderer::cellSize(std::size_t width, std::size_t height) {
  return static_cast<int>(std::min(width, height) / 17);
}

void ScreenRenderer::render(const ScreenModel& model, PanelRotation rotation, std::uint8_t* pixels, std::size_t width,
                            std::size_t height, std::size_t bytesPerRow) {
  // cairo draws into `pixels` itself without a copy, so the buffer must hold height * bytesPerRow
  // bytes and stay valid throughout the call. ARGB32 is a native-endian 32-bit word, which on a
  // little-endian machine lies in memory as B, G, R, A.
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, static_cast<int>(width),
                                          static_cast<int>(height), static_cast<int>(bytesPerRow)),
      cairo_surface_destroy);
  std::unique_ptr<cairo_t, decltype(&cairo_destroy)> context(cairo_create(surface.get()), cairo_destroy);
  cairo_t* cr = context.get();
  // Without antialiasing the strip's cells keep their exact colours up to the edge, with no
  // blended pixels for a reader to misjudge.
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);

  setColor(cr, model.dark ? ScreenColors::dark : ScreenColors::light);
  // An opaque paint over the whole surface, so nothing of the previous frame in a reused buffer
  // shows through.
  cairo_paint(cr);

  const bool quarterTurn = rotation == PanelRotation::clockwise || rotation == PanelRotation::counterclockwise;
  const double interfaceWidth = static_cast<double>(quarterTurn ? height : width);
  const double interfaceHeight = static_cast<double>(quarterTurn ? width : height);
  // Taken from the panel's sides, but the shorter side is the same in every rotation, so the strip
  // keeps its size when the interface turns.
  const double c = cellSize(width, height);
  const cairo_matrix_t turn = interfaceToPanel(rotation, static_cast<double>(width), static_cast<double>(height));
  cairo_set_matrix(cr, &turn);

  const auto strip = model.strip();
  for (int row = 0; row < ScreenModel::kStripRows; ++row) {
    for (int column = 0; column < ScreenModel::kStripColumns; ++column) {
      const bool one = (strip[row] >> (15 - column)) & 1;
      if (one) {
        cairo_set_source_rgb(cr, 1, 1, 1);
      } else {
        setColor(cr, ScreenColors::zeroCell);
      }
      // The added 1 is the margin. With c = 68 the last column spans 1088 to 1156, inside a width
      // of 1170.
      cairo_rectangle(cr, (1 + column) * c, (1 + row) * c, c, c);
      cairo_fill(cr);
    }
  }

  // The arrow points to the interface's top: for people looking at a frame.
  const double cx = interfaceWidth / 2, cy = interfaceHeight / 2;
  cairo_set_source_rgb(cr, 0.47, 0.47, 0.5);
  cairo_move_to(cr, cx, cy - 2 * c);
  cairo_line_to(cr, cx + c, cy - c);
  cairo_line_to(cr, cx + c / 3, cy - c);
  cairo_line_to(cr, cx + c / 3, cy + 2 * c);
  cairo_line_to(cr, cx - c / 3, cy + 2 * c);
  cairo_line_to(cr, cx - c / 3, cy - c);
  cairo_line_to(cr, cx - c, cy - c);
  cairo_close_path(cr);
  cairo_fill(cr);

  if (!model.text.empty()) {
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    if (model.dark) {
      cairo_set_source_rgb(cr, 0.9, 0.9, 0.92);
    } else {
      cairo_set_source_rgb(cr, 0.15, 0.15, 0.17);
    }
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, c * 0.8);
    // This point is the text's baseline. The strip ends at 6c, so text of size 0.8c at 8c stays
    // clear of it.
    cairo_move_to(cr, c, 8 * c);
    cairo_show_text(cr, model.text.c_str());
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  }

  // Touches are where the panel was touched, whatever the rotation.
  cairo_identity_matrix(cr);
  if (model.finger) disc(cr, *model.finger, c, 1, 0, 0);
  if (model.fingerTwo) disc(cr, *model.fingerTwo, c, 1, 0, 1);
  // The lift marker gives way to a finger that is down, and at half the radius and in blue it
  // can't be taken for one.
  if (!model.finger && model.lastLift) disc(cr, *model.lastLift, c / 2, 0, 0, 1);
  // Finishes pending drawing, so the caller can read the pixels directly once this returns.
  cairo_surface_flush(surface.get());
}

}  // namespace vnsim::runtime
