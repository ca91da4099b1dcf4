// Fonts and one line of text. Font names resolve through fontconfig; names of the platform's
// monospaced fonts ("Monaco", "Menlo", ...) fall back to the monospaced family installed here.
// Line breaks in the text are not laid out: the line stays one line.
#pragma once

#include <memory>
#include <string>

#include "vnp/cg/Geometry.h"
#include "vnp/cg/Image.h"

namespace vnp::ct {

class Font {
 public:
  // `size` is in user-space units (pixels of an unscaled context).
  Font(std::string name, cg::CGFloat size) : name_(std::move(name)), size_(size) {}
  const std::string& name() const { return name_; }
  cg::CGFloat size() const { return size_; }
  // The family list fontconfig is asked for.
  std::string families() const;

 private:
  std::string name_;
  cg::CGFloat size_;
};

struct TypographicBounds {
  cg::CGFloat width = 0;
  cg::CGFloat ascent = 0;
  cg::CGFloat descent = 0;
};

// One line of text in one font and colour, laid out once. Text that is not UTF-8 has its bad bytes
// replaced. A font size that is not finite and above 0 lays out nothing: empty bounds, no drawing.
class Line {
 public:
  Line(const std::string& text, const Font& font, cg::CGFloat red, cg::CGFloat green, cg::CGFloat blue,
       cg::CGFloat alpha);
  ~Line();
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  const TypographicBounds& bounds() const { return bounds_; }
  // Draws the line upright with its baseline starting at the point of the context's user space.
  void draw(cg::BitmapContext& context, cg::CGPoint baselineStart) const;

 private:
  struct Layout;
  std::unique_ptr<Layout> layout_;
  TypographicBounds bounds_;
  cg::CGFloat red_, green_, blue_, alpha_;
};

}  // namespace vnp::ct
