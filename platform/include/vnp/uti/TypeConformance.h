// Content types of files by their extension, and the conformance between types: the platform's
// type database for the kinds the library classifies (images, movies, contacts). Nothing is
// sniffed from a file's bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vnp/fnd/Error.h"

namespace vnp::uti {

// The identifier of the file's content type ("public.png"): by its extension, without letter
// case, for a regular file; "public.folder" for a directory; "public.data" for a file of an
// unknown extension. Nothing and an error when the file cannot be read.
std::optional<std::string> contentTypeOfFile(std::string_view path, fnd::ErrorRef* error);

// Whether `type` is `ancestor` or lies below it ("public.png" conforms to "public.image").
bool conforms(std::string_view type, std::string_view ancestor);

// Whether the type database knows the identifier.
bool isKnownType(std::string_view type);

}  // namespace vnp::uti
