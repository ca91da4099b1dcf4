// Operations on path texts, and the existence and symbolic-link questions asked of the file
// system. The text operations never touch the file system; the others see platform paths
// through the platform-root mapping (vnp/paths/Paths.h).
#pragma once

#include <string>
#include <string_view>

namespace vnp::fnd {

// The last component ("/tmp/scratch.tiff" -> "scratch.tiff", "/tmp/" -> "tmp", "/" -> "/").
std::string lastPathComponent(std::string_view path);
// The extension of the last component, without its dot ("" when there is none; a leading dot
// as in ".profile" starts a name, not an extension).
std::string pathExtension(std::string_view path);
// The path without the extension of its last component and without trailing slashes.
std::string deletingPathExtension(std::string_view path);
// The path without its last component ("/tmp/scratch" -> "/tmp", "/tmp" -> "/", "scratch" -> "").
std::string deletingLastPathComponent(std::string_view path);
// The path joined with a component by one slash; repeated and trailing slashes are dropped.
// Nothing else is interpreted, so "/a" + "../b" gives "/a/../b".
std::string appendingPathComponent(std::string_view path, std::string_view component);
// "~" and "~user" at the start replaced by the home directory.
std::string expandingTildeInPath(std::string_view path);
// The tilde expanded, then empty and "." components removed and, in absolute paths only, ".."
// components reduced lexically; no trailing slash except for "/".
std::string standardizingPath(std::string_view path);
// standardizingPath without the tilde expansion.
std::string lexicallyStandardizedPath(std::string_view path);
// The real path with every symbolic link resolved. A platform path is resolved below the
// platform root and comes back as a real host path. A path that does not exist, or a relative
// one, comes back standardised.
std::string resolvingSymlinksInPath(std::string_view path);

// Whether an item exists at the path, following symbolic links (a dangling link does not count).
bool fileExists(std::string_view path);
bool fileExists(std::string_view path, bool& isDirectory);

}  // namespace vnp::fnd
