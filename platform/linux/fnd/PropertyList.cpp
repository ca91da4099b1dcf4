#include "vnp/fnd/PropertyList.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "BinaryPropertyListReader.h"
#include "PropertyListLimits.h"
#include "UTF8Text.h"
#include "XMLPropertyListReader.h"
#include "XMLPropertyListWriter.h"
#include "vnbase/io/IO.h"
#include "vnp/fnd/Path.h"
#include "vnp/paths/Paths.h"
#include "vnp/posix/File.h"

namespace vnp::fnd {

namespace {

struct PlistDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

ErrorRef corruptDataError(std::string reason) {
  return std::make_shared<Error>(
      kCocoaErrorDomain, kPropertyListReadCorruptError,
      cf::Dict{
          {kLocalizedDescriptionKey, "The data couldn\u2019t be read because it isn\u2019t in the correct format."},
          {kDebugDescriptionKey, std::move(reason)}});
}

ErrorRef invalidValueError(std::string reason) {
  return std::make_shared<Error>(
      kCocoaErrorDomain, kPropertyListWriteInvalidError,
      cf::Dict{
          {kLocalizedDescriptionKey, "The data couldn\u2019t be written because it isn\u2019t in the correct format."},
          {kDebugDescriptionKey, std::move(reason)}});
}

ErrorRef posixError(int code, const std::string& path) {
  return std::make_shared<Error>(
      kPOSIXErrorDomain, code,
      cf::Dict{{kLocalizedDescriptionKey, std::string(std::strerror(code))}, {kFilePathErrorKey, path}});
}

// Builds the libplist tree of a value; the reason of a refusal goes to `reason`.
plist_t toNode(const cf::Value& value, int depth, std::string& reason) {
  if (depth > kPropertyListMaximumDepth) {
    reason = "nesting too deep";
    return nullptr;
  }
  return std::visit(
      [&](const auto& v) -> plist_t {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          return plist_new_bool(v ? 1 : 0);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return plist_new_uint(static_cast<uint64_t>(v));
        } else if constexpr (std::is_same_v<T, double>) {
          return plist_new_real(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return plist_new_string(v.c_str());
        } else if constexpr (std::is_same_v<T, cf::Data>) {
          return plist_new_data(reinterpret_cast<const char*>(v.data()), v.size());
        } else if constexpr (std::is_same_v<T, cf::Date>) {
          const double sinceReference = v.secondsSince1970 - kReferenceDateOffset;
          const double seconds = std::floor(sinceReference);
          if (!std::isfinite(seconds) || seconds < std::numeric_limits<int32_t>::min() ||
              seconds > std::numeric_limits<int32_t>::max()) {
            reason = "date out of range";
            return nullptr;
          }
          const auto microseconds = static_cast<int32_t>(std::lround((sinceReference - seconds) * 1e6));
          return plist_new_date(static_cast<int32_t>(seconds), std::min(microseconds, 999999));
        } else if constexpr (std::is_same_v<T, cf::Array>) {
          PlistPtr array(plist_new_array());
          for (const auto& item : v) {
            PlistPtr child(toNode(item, depth + 1, reason));
            if (!child) return nullptr;
            plist_array_append_item(array.get(), child.release());
          }
          return array.release();
        } else if constexpr (std::is_same_v<T, cf::Dict>) {
          PlistPtr dict(plist_new_dict());
          for (const auto& [key, item] : v) {
            PlistPtr child(toNode(item, depth + 1, reason));
            if (!child) return nullptr;
            plist_dict_set_item(dict.get(), key.c_str(), child.release());
          }
          return dict.release();
        } else if constexpr (std::is_same_v<T, cf::URL>) {
          reason = "a URL has no property-list form";
          return nullptr;
        } else {
          reason = "null has no property-list form";
          return nullptr;
        }
      },
      value.storage());
}

// Why a text cannot be written in the binary form: libplist keeps texts NUL-terminated, and turns
// bytes that are not UTF-8 into other characters.
std::optional<std::string> unwritableText(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return "text with a NUL character";
  for (std::size_t at = 0; at < text.size();) {
    if (!nextCodePoint(text, at)) return "text with bytes that are not UTF-8";
  }
  return std::nullopt;
}

std::optional<std::string> unwritableTextIn(const cf::Value& value) {
  if (const auto* text = value.get<std::string>()) return unwritableText(*text);
  if (const auto* array = value.get<cf::Array>()) {
    for (const auto& item : *array) {
      if (auto reason = unwritableTextIn(item)) return reason;
    }
  }
  if (const auto* dict = value.get<cf::Dict>()) {
    for (const auto& [key, item] : *dict) {
      if (auto reason = unwritableText(key)) return reason;
      if (auto reason = unwritableTextIn(item)) return reason;
    }
  }
  return std::nullopt;
}

// Far above any real property list; a file in its place that never ends (a link to a device) or
// holds gigabytes is refused instead of read into memory.
constexpr std::size_t kLargestFile = 16 * 1024 * 1024;

// Only a regular file is read, and never waited for: a FIFO in its place would hang the reader.
std::optional<std::string> readFile(const std::string& path, ErrorRef* error) {
  posix::FileFailure failure;
  auto contents = posix::readRegularFile(path, kLargestFile, &failure);
  if (!contents && error) {
    const std::string text = failure.kind == posix::FileFailure::Kind::system ? failure.description()
                                                                              : path + " is " + failure.description();
    *error = std::make_shared<Error>(kPOSIXErrorDomain, errno,
                                     cf::Dict{{kLocalizedDescriptionKey, text}, {kFilePathErrorKey, path}});
  }
  return contents;
}

}  // namespace

std::optional<cf::Value> PropertyListSerialization::propertyListWithData(std::string_view data, ErrorRef* error,
                                                                         PropertyListFormat* format) {
  if (data.size() > std::numeric_limits<uint32_t>::max()) {
    if (error) *error = corruptDataError("property list too large");
    return std::nullopt;
  }
  if (data.starts_with("bplist00")) {
    BinaryPropertyListReader reader(data);
    auto value = reader.read();
    if (!value) {
      if (error) *error = corruptDataError("unreadable binary property list: " + reader.fault());
      return std::nullopt;
    }
    if (format) *format = PropertyListFormat::binary;
    return value;
  }
  if (data.empty()) {
    if (error) *error = corruptDataError("unreadable XML property list");
    return std::nullopt;
  }
  XMLPropertyListReader reader(data);
  auto value = reader.read();
  if (!value) {
    if (error) *error = corruptDataError("unreadable XML property list: " + reader.fault());
    return std::nullopt;
  }
  if (format) *format = PropertyListFormat::xml;
  return value;
}

std::optional<cf::Data> PropertyListSerialization::dataWithPropertyList(const cf::Value& value,
                                                                        PropertyListFormat format, ErrorRef* error) {
  if (format == PropertyListFormat::xml) {
    XMLPropertyListWriter writer;
    auto text = writer.write(value);
    if (!text) {
      if (error) *error = invalidValueError(writer.fault());
      return std::nullopt;
    }
    return cf::Data(text->begin(), text->end());
  }
  if (auto reason = unwritableTextIn(value)) {
    if (error) *error = invalidValueError(*reason);
    return std::nullopt;
  }
  std::string reason;
  PlistPtr root(toNode(value, 0, reason));
  if (!root) {
    if (error) *error = invalidValueError(reason);
    return std::nullopt;
  }
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(root.get(), &bytes, &length);
  const std::unique_ptr<char, void (*)(char*)> owner(bytes, plist_to_bin_free);
  if (!bytes) {
    if (error) *error = invalidValueError("serialisation failed");
    return std::nullopt;
  }
  return cf::Data(reinterpret_cast<const std::uint8_t*>(bytes), reinterpret_cast<const std::uint8_t*>(bytes) + length);
}

std::optional<cf::Value> propertyListWithContentsOfFile(std::string_view path, ErrorRef* error) {
  const auto contents = readFile(paths::host(path), error);
  if (!contents) return std::nullopt;
  return PropertyListSerialization::propertyListWithData(*contents, error);
}

std::optional<cf::Dict> dictionaryWithContentsOfFile(std::string_view path) {
  auto value = propertyListWithContentsOfFile(path);
  if (!value) return std::nullopt;
  if (auto* dict = value->get<cf::Dict>()) return std::move(*dict);
  return std::nullopt;
}

bool writePropertyListToFile(const cf::Value& value, std::string_view path, PropertyListFormat format, ErrorRef* error,
                             unsigned permissions) {
  const auto data = PropertyListSerialization::dataWithPropertyList(value, format, error);
  if (!data) return false;
  const std::string target = paths::host(path);
  std::string temporary =
      appendingPathComponent(deletingLastPathComponent(target), "." + lastPathComponent(target) + ".XXXXXX");
  posix::Descriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!file) {
    if (error) *error = posixError(errno, std::string(path));
    return false;
  }
  int failure = vnbase::writeCompletely(file.get(), data->data(), data->size());
  if (!failure && ::fchmod(file.get(), static_cast<mode_t>(permissions)) != 0) failure = errno;
  if (const int closing = file.close(); !failure) failure = closing;
  if (!failure && ::rename(temporary.c_str(), target.c_str()) != 0) failure = errno;
  if (failure) {
    ::unlink(temporary.c_str());
    if (error) *error = posixError(failure, std::string(path));
    return false;
  }
  return true;
}

}  // namespace vnp::fnd
