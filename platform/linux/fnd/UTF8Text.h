// Reading UTF-8 one code point at a time, as the property-list writers check their texts.
#pragma once

#include <utf8proc.h>

#include <cstddef>
#include <optional>
#include <string_view>

namespace vnp::fnd {

// The code point of the UTF-8 sequence at `at`, advancing past it; nothing for bytes that are not
// UTF-8 in its shortest form, a surrogate or a point beyond U+10FFFF.
inline std::optional<char32_t> nextCodePoint(std::string_view text, std::size_t& at) {
  utf8proc_int32_t point = 0;
  const utf8proc_ssize_t length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                                   static_cast<utf8proc_ssize_t>(text.size() - at), &point);
  if (length <= 0) return std::nullopt;
  at += static_cast<std::size_t>(length);
  return static_cast<char32_t>(point);
}

}  // namespace vnp::fnd
