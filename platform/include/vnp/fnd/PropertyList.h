// Property lists in their XML and binary forms, read into and written from cf::Value.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "vnp/cf/Value.h"
#include "vnp/fnd/Error.h"

namespace vnp::fnd {

enum class PropertyListFormat { xml, binary };

class PropertyListSerialization {
 public:
  // The value the data holds, in either form (told apart by its content); no value and an error
  // (Cocoa domain, code 3840) when the data is not a property list. The form found is reported
  // through format when asked for.
  static std::optional<cf::Value> propertyListWithData(std::string_view data, ErrorRef* error = nullptr,
                                                       PropertyListFormat* format = nullptr);
  // The value written in the given form; no value and an error (code 3852) for values a property
  // list cannot hold (null, a URL, a date the form cannot carry), the reason in its debug description.
  static std::optional<cf::Data> dataWithPropertyList(const cf::Value& value, PropertyListFormat format,
                                                      ErrorRef* error = nullptr);
};

// Far above any real property list: a file in a list's place that never ends (a link to a device)
// or holds gigabytes is refused instead of read into memory, by every reader of list files.
inline constexpr std::size_t kLargestPropertyListFile = 16 * 1024 * 1024;

// Reads a property-list file (a platform path is read below the platform root). No value and an
// error when it cannot be read, is larger than kLargestPropertyListFile or is no property list.
std::optional<cf::Value> propertyListWithContentsOfFile(std::string_view path, ErrorRef* error = nullptr);
// The dictionary a property-list file holds; no value for an unreadable file or another type.
std::optional<cf::Dict> dictionaryWithContentsOfFile(std::string_view path);
// Writes a property list to a file, replacing it whole: the bytes go to a temporary file beside
// it, which is then renamed over it, so readers never see half a file. The file gets the given
// permissions from the start.
bool writePropertyListToFile(const cf::Value& value, std::string_view path, PropertyListFormat format,
                             ErrorRef* error = nullptr, unsigned permissions = 0644);

}  // namespace vnp::fnd
