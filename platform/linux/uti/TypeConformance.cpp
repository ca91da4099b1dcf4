/*
 * Answers questions about content types from one constant table: the type of a file on disk,
 * whether one type descends from another, and whether a type is listed. A file is judged by stat
 * and its extension; its bytes are not read. Ancestry is found by looking up each parent
 * identifier in the same table.
 */
#include "vnp/uti/TypeConformance.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "vnp/fnd/Path.h"

namespace vnp::uti {

namespace {

struct TypeEntry {
  std::string_view identifier;
  // Must lead to a root without a cycle, or conforms() would not end.
  std::string_view parent;
  // Lower case, without the dot; unused slots stay empty.
  std::array<std::string_view, 3> extensions;
};

// Each type with its parent; the roots have none.
constexpr std::array<TypeEntry, 20> kTypes{{
    {"public.item", "", {}},
    {"public.data", "public.item", {}},
    {"public.folder", "public.item", {}},
    {"public.content", "public.data", {}},
    {"public.image", "public.content", {}},
    {"public.jpeg", "public.image", {"jpg", "jpeg", "jpe"}},
    {"public.png", "public.image", {"png"}},
    {"public.heic", "public.image", {"heic"}},
    {"public.jpeg-2000", "public.image", {"jp2", "jpf", "jpx"}},
    {"public.tiff", "public.image", {"tif", "tiff"}},
    {"com.compuserve.gif", "public.image", {"gif"}},
    {"public.audiovisual-content", "public.content", {}},
    {"public.movie", "public.audiovisual-content", {}},
    {"public.mpeg-4", "public.movie", {"mp4", "mpeg4"}},
    {"com.apple.quicktime-movie", "public.movie", {"mov", "qt"}},
    {"com.apple.m4v-video", "public.movie", {"m4v"}},
    {"public.avi", "public.movie", {"avi"}},
    {"public.text", "public.data", {"txt", "text"}},
    {"public.contact", "public.content", {}},
    {"public.vcard", "public.contact", {"vcf", "vcard"}},
}};

const TypeEntry* entryOf(std::string_view identifier) {
  for (const auto& entry : kTypes) {
    if (entry.identifier == identifier) return &entry;
  }
  return nullptr;
}

std::string lowercased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

std::optional<std::string> contentTypeOfFile(std::string_view path, fnd::ErrorRef* error) {
  // stat needs a terminated string, which a view does not promise.
  const std::string file(path);
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) {
    // Saved first, since building the error may overwrite errno.
    const int number = errno;
    if (error) {
      *error =
          std::make_shared<fnd::Error>(fnd::kPOSIXErrorDomain, number,
                                       cf::Dict{{fnd::kLocalizedDescriptionKey, std::string(std::strerror(number))},
                                                {fnd::kFilePathErrorKey, file}});
    }
    return std::nullopt;
  }
  // Checked before the extension, so a directory named a.jpg is still a folder.
  if (S_ISDIR(status.st_mode)) return std::string("public.folder");
  const std::string extension = lowercased(fnd::pathExtension(path));
  for (const auto& entry : kTypes) {
    for (const auto& candidate : entry.extensions) {
      // Without the empty test, an empty extension would match the first entry's unused slots and
      // give public.item.
      if (!candidate.empty() && candidate == extension) return std::string(entry.identifier);
    }
  }
  return std::string("public.data");
}

// For public.png and public.data the walk is png, image, content, data: true. A listed type
// conforms to itself; an unlisted one conforms to nothing, itself included. A root's empty parent
// has no entry, which ends the loop.
bool conforms(std::string_view type, std::string_view ancestor) {
  for (const TypeEntry* entry = entryOf(type); entry; entry = entryOf(entry->parent)) {
    if (entry->identifier == ancestor) return true;
  }
  return false;
}

bool isKnownType(std::string_view type) { return entryOf(type) != nullptr; }

}  // namespace vnp::uti
