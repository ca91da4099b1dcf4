// The lexical standardisation of a path, kept here because the mapping to the platform root needs
// it and the Foundation path operations, which use the mapping, give it out.
#pragma once

#include <string>
#include <string_view>

namespace vnp::paths {

// Empty and "." components removed and, in absolute paths only, ".." components reduced
// lexically; no trailing slash except for "/"; "." for a relative path left empty.
std::string lexicallyStandardized(std::string_view path);

}  // namespace vnp::paths
