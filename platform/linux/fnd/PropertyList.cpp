/*
 * Reads and writes property lists in binary and XML form, in memory and in files. Reading chooses
 * the form by the data's first bytes, writing by the format asked for. Failures return an empty
 * optional or false, and details go to the error pointer where the caller gave one. The file
 * functions wrap the in-memory ones, and writing replaces the target by renaming a finished
 * temporary file over it.
 */
#include "vnp/fnd/PropertyList.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "BinaryPropertyListReader.h"
#include "BinaryPropertyListWriter.h"
#include "XMLPropertyListReader.h"
#include "XMLPropertyListWriter.h"
#include "vnbase/io/IO.h"
#include "vnp/fnd/Path.h"
#include "vnp/paths/Paths.h"
#include "vnp/posix/File.h"

namespace vnp::fnd {

namespace {

// The localized text is the same for every cause; what actually went wrong is found only under the
// debug key.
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

// Takes the code as an argument because cleanup calls made before the error is built may change
// errno.
ErrorRef posixError(int code, const std::string& path) {
  return std::make_shared<Error>(
      kPOSIXErrorDomain, code,
      cf::Dict{{kLocalizedDescriptionKey, std::string(std::strerror(code))}, {kFilePathErrorKey, path}});
}

// Only a regular file is read, and never waited for: a FIFO in its place would hang the reader.
std::optional<std::string> readFile(const std::string& path, ErrorRef* error) {
  posix::FileFailure failure;
  auto contents = posix::readRegularFile(path, kLargestPropertyListFile, &failure);
  if (!contents && error) {
    // A system failure's description stands alone; the other kinds complete a sentence that begins
    // with the path.
    const std::string text = failure.kind == posix::FileFailure::Kind::system ? failure.description()
                                                                              : path + " is " + failure.description();
    *error = std::make_shared<Error>(kPOSIXErrorDomain, errno,
                                     cf::Dict{{kLocalizedDescriptionKey, text}, {kFilePathErrorKey, path}});
  }
  return contents;
}

}  // namespace

// On failure format is left as it was, so callers may read it only after a value came back.
std::optional<cf::Value> PropertyListSerialization::propertyListWithData(std::string_view data, ErrorRef* error,
                                                                         PropertyListFormat* format) {
  if (data.size() > std::numeric_limits<uint32_t>::max()) {
    if (error) *error = corruptDataError("property list too large");
    return std::nullopt;
  }
  // Anything without this exact prefix goes on to the XML reader, a truncated "bplist" included.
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
  // Any format other than xml is written as binary.
  if (format == PropertyListFormat::xml) {
    XMLPropertyListWriter writer;
    auto text = writer.write(value);
    if (!text) {
      if (error) *error = invalidValueError(writer.fault());
      return std::nullopt;
    }
    return cf::Data(text->begin(), text->end());
  }
  BinaryPropertyListWriter writer;
  auto bytes = writer.write(value);
  if (!bytes) {
    if (error) *error = invalidValueError(writer.fault());
    return std::nullopt;
  }
  return cf::Data(bytes->begin(), bytes->end());
}

std::optional<cf::Value> propertyListWithContentsOfFile(std::string_view path, ErrorRef* error) {
  const auto contents = readFile(paths::host(path), error);
  if (!contents) return std::nullopt;
  return PropertyListSerialization::propertyListWithData(*contents, error);
}

std::optional<cf::Dict> dictionaryWithContentsOfFile(std::string_view path) {
  auto value = propertyListWithContentsOfFile(path);
  if (!value) return std::nullopt;
  // Moves the dictionary out of the local value instead of copying it. A list with another type at
  // its root gives the same empty result as an unreadable file.
  if (auto* dict = value->get<cf::Dict>()) return std::move(*dict);
  return std::nullopt;
}

bool writePropertyListToFile(const cf::Value& value, std::string_view path, PropertyListFormat format, ErrorRef* error,
                             unsigned permissions) {
  // Serialized before any file is created, so a value that cannot be written leaves the target
  // untouched.
  const auto data = PropertyListSerialization::dataWithPropertyList(value, format, error);
  if (!data) return false;
  const std::string target = paths::host(path);
  // "/a/b.plist" gives "/a/.b.plist.XXXXXX". The temporary file lies in the target's own directory
  // because rename cannot cross file systems. mkostemp fills in the X's in place, so the string
  // must be mutable and then holds the real name.
  std::string temporary =
      appendingPathComponent(deletingLastPathComponent(target), "." + lastPathComponent(target) + ".XXXXXX");
  posix::Descriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!file) {
    if (error) *error = posixError(errno, std::string(path));
    return false;
  }
  // Holds the first error met, 0 while there is none; each later step runs only while it is 0,
  // except closing.
  int failure = vnbase::writeCompletely(file.get(), data->data(), data->size());
  // mkostemp creates the file for its owner alone; fchmod sets the requested mode exactly,
  // whatever the umask.
  if (!failure && ::fchmod(file.get(), static_cast<mode_t>(permissions)) != 0) failure = errno;
  // Closes even after a failure, but keeps the earlier error. It comes before the rename because
  // closing can still report a failed write.
  if (const int closing = file.close(); !failure) failure = closing;
  // The rename is atomic: a reader opening the target finds the old list or the complete new one.
  if (!failure && ::rename(temporary.c_str(), target.c_str()) != 0) failure = errno;
  if (failure) {
    ::unlink(temporary.c_str());
    if (error) *error = posixError(failure, std::string(path));
    return false;
  }
  return true;
}

}  // namespace vnp::fnd
