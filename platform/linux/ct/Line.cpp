/*
 * Lays out one line of text with Pango at construction, measures it, and later paints it into a
 * bitmap through cairo. The constructor keeps the layout and the bounds taken from it, and draw
 * reuses that same layout, so what is painted matches what was measured. An unusable font size
 * leaves the line without a layout, and draw then does nothing.
 */
#include "vnp/ct/Line.h"

#include <cairo.h>
#include <glib.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

namespace vnp::ct {
namespace {

// The platform's monospaced fonts, which fontconfig here does not know by name.
constexpr std::array<std::string_view, 6> kMonospacedNames{"Monaco",      "Menlo",   "Courier",
                                                           "Courier New", "SF Mono", "Andale Mono"};

// pango keeps sizes in 1/1024 units of an int.
constexpr double kLargestSize = 1 << 20;

// NaN is handled first because its comparisons are all false and clamp would let it through.
double lineUnitComponent(double value) { return std::isnan(value) ? 0 : std::clamp(value, 0.0, 1.0); }

}  // namespace

std::string Font::families() const {
  // A comma would split the name into families of its own.
  std::string name = name_;
  std::replace(name.begin(), name.end(), ',', ' ');
  // The generic family comes last as a fallback: "Menlo" becomes "Menlo,monospace", and a name not
  // in the list gets ",sans-serif".
  const bool monospaced = std::find(kMonospacedNames.begin(), kMonospacedNames.end(), name_) != kMonospacedNames.end();
  return name + (monospaced ? ",monospace" : ",sans-serif");
}

struct Line::Layout {
  PangoLayout* layout = nullptr;
  ~Layout() {
    if (layout) g_object_unref(layout);
  }
};

Line::Line(const std::string& text, const Font& font, cg::CGFloat red, cg::CGFloat green, cg::CGFloat blue,
           cg::CGFloat alpha)
    : red_(lineUnitComponent(red)),
      green_(lineUnitComponent(green)),
      blue_(lineUnitComponent(blue)),
      alpha_(lineUnitComponent(alpha)) {
  // The upper limit keeps the scaled size within an int: 2^20 * 1024 is 2^30.
  if (!std::isfinite(font.size()) || font.size() <= 0 || font.size() > kLargestSize) return;
  PangoFontMap* fontMap = pango_cairo_font_map_get_default();  // one per thread
  PangoContext* context = pango_font_map_create_context(fontMap);
  // Typographic widths, not widths rounded to whole pixels per glyph: bars are fitted by them.
  pango_context_set_round_glyph_positions(context, FALSE);
  layout_ = std::make_unique<Layout>();
  layout_->layout = pango_layout_new(context);
  // The layout holds its own reference to the context.
  g_object_unref(context);

  PangoFontDescription* description = pango_font_description_new();
  pango_font_description_set_family(description, font.families().c_str());
  // An absolute size is in device units, not points, so no resolution factor applies: 12 is passed
  // as 12288.
  pango_font_description_set_absolute_size(description, font.size() * PANGO_SCALE);
  pango_layout_set_font_description(layout_->layout, description);
  pango_font_description_free(description);
  // Line breaks in the text then don't start a new paragraph.
  pango_layout_set_single_paragraph_mode(layout_->layout, TRUE);

  // Pango needs valid UTF-8; this returns a repaired copy that must be freed.
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  pango_layout_set_text(layout_->layout, valid, -1);
  g_free(valid);

  PangoRectangle logical;
  pango_layout_get_extents(layout_->layout, nullptr, &logical);
  const double baseline = static_cast<double>(pango_layout_get_baseline(layout_->layout)) / PANGO_SCALE;
  bounds_.width = static_cast<double>(logical.width) / PANGO_SCALE;
  bounds_.ascent = baseline - static_cast<double>(logical.y) / PANGO_SCALE;
  // With a logical top of 0, a height of 20 and the baseline at 15, ascent is 15 and descent 5.
  bounds_.descent = static_cast<double>(logical.y + logical.height) / PANGO_SCALE - baseline;
}

// Defined here, where Layout is complete, as unique_ptr needs in order to delete it.
Line::~Line() = default;

void Line::draw(cg::BitmapContext& context, cg::CGPoint baselineStart) const {
  if (!layout_ || !std::isfinite(baselineStart.x) || !std::isfinite(baselineStart.y)) return;
  cairo_t* cr = context.userSpace();
  double x = baselineStart.x;
  double y = baselineStart.y;
  // The point must be converted before the matrix is reset, or the user space's transform would be
  // lost.
  cairo_user_to_device(cr, &x, &y);
  // Glyphs stand upright in the bitmap whatever the user space's orientation.
  cairo_identity_matrix(cr);
  cairo_set_source_rgba(cr, red_, green_, blue_, alpha_);
  // Pango draws from the layout's top, so y moves up by the baseline's depth.
  cairo_move_to(cr, x, y - static_cast<double>(pango_layout_get_baseline(layout_->layout)) / PANGO_SCALE);
  pango_cairo_update_layout(cr, layout_->layout);
  pango_cairo_show_layout(cr, layout_->layout);
  cairo_surface_flush(cairo_get_target(cr));
  cairo_destroy(cr);
}

}  // namespace vnp::ct
