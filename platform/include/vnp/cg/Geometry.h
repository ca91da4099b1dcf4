// The platform's rectangles, sizes and points in double precision, with the rectangle functions
// the library relies on. A rectangle may have a negative width or height; the functions below read
// it as its standardised form, as the platform does.
#pragma once

#include <cmath>

namespace vnp::cg {

using CGFloat = double;

struct CGPoint {
  CGFloat x = 0;
  CGFloat y = 0;
  bool operator==(const CGPoint&) const = default;
};

struct CGSize {
  CGFloat width = 0;
  CGFloat height = 0;
  bool operator==(const CGSize&) const = default;
};

// Member-wise equality (==) compares the stored fields; CGRectEqualToRect compares the areas.
struct CGRect {
  CGPoint origin;
  CGSize size;
  bool operator==(const CGRect&) const = default;
};

inline constexpr CGPoint CGPointMake(CGFloat x, CGFloat y) { return {x, y}; }
inline constexpr CGSize CGSizeMake(CGFloat width, CGFloat height) { return {width, height}; }
inline constexpr CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat width, CGFloat height) {
  return {{x, y}, {width, height}};
}

// The same area with a non-negative width and height.
inline CGRect CGRectStandardize(CGRect rect) {
  if (rect.size.width < 0) {
    rect.origin.x += rect.size.width;
    rect.size.width = -rect.size.width;
  }
  if (rect.size.height < 0) {
    rect.origin.y += rect.size.height;
    rect.size.height = -rect.size.height;
  }
  return rect;
}

inline CGFloat CGRectGetWidth(const CGRect& rect) { return std::fabs(rect.size.width); }
inline CGFloat CGRectGetHeight(const CGRect& rect) { return std::fabs(rect.size.height); }
inline CGFloat CGRectGetMinX(const CGRect& rect) { return CGRectStandardize(rect).origin.x; }
inline CGFloat CGRectGetMinY(const CGRect& rect) { return CGRectStandardize(rect).origin.y; }
inline CGFloat CGRectGetMaxX(const CGRect& rect) { return CGRectGetMinX(rect) + CGRectGetWidth(rect); }
inline CGFloat CGRectGetMaxY(const CGRect& rect) { return CGRectGetMinY(rect) + CGRectGetHeight(rect); }

// True when both rectangles cover the same area once standardised.
inline bool CGRectEqualToRect(const CGRect& a, const CGRect& b) { return CGRectStandardize(a) == CGRectStandardize(b); }

inline bool CGRectIsEmpty(const CGRect& rect) { return rect.size.width == 0 || rect.size.height == 0; }

// The smallest rectangle with whole-number edges that contains the rectangle.
inline CGRect CGRectIntegral(const CGRect& rect) {
  const CGRect standard = CGRectStandardize(rect);
  const CGFloat minX = std::floor(standard.origin.x);
  const CGFloat minY = std::floor(standard.origin.y);
  const CGFloat maxX = std::ceil(standard.origin.x + standard.size.width);
  const CGFloat maxY = std::ceil(standard.origin.y + standard.size.height);
  return {{minX, minY}, {maxX - minX, maxY - minY}};
}

// The null rectangle: what the intersection of rectangles that do not meet is.
inline constexpr CGRect CGRectNull{{INFINITY, INFINITY}, {0, 0}};

inline bool CGRectIsNull(const CGRect& rect) { return std::isinf(rect.origin.x) || std::isinf(rect.origin.y); }

// The area both rectangles cover; null when they do not meet or a value is not a number. Edges
// that only touch give an empty rectangle.
inline CGRect CGRectIntersection(const CGRect& a, const CGRect& b) {
  auto hasNaN = [](const CGRect& r) {
    return std::isnan(r.origin.x) || std::isnan(r.origin.y) || std::isnan(r.size.width) || std::isnan(r.size.height);
  };
  if (CGRectIsNull(a) || CGRectIsNull(b) || hasNaN(a) || hasNaN(b)) return CGRectNull;
  const CGRect first = CGRectStandardize(a);
  const CGRect second = CGRectStandardize(b);
  const CGFloat minX = std::fmax(first.origin.x, second.origin.x);
  const CGFloat minY = std::fmax(first.origin.y, second.origin.y);
  const CGFloat maxX = std::fmin(first.origin.x + first.size.width, second.origin.x + second.size.width);
  const CGFloat maxY = std::fmin(first.origin.y + first.size.height, second.origin.y + second.size.height);
  // An infinite width can still make a NaN edge (infinity minus infinity).
  if (!(minX <= maxX && minY <= maxY)) return CGRectNull;
  return {{minX, minY}, {maxX - minX, maxY - minY}};
}

}  // namespace vnp::cg
