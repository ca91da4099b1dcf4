// Where the platform's fixed absolute paths (developer tools, private frameworks, the
// xcode-select link) live on this host: below a relocatable platform root.
#pragma once

#include <string>
#include <string_view>

namespace vnp::paths {

// The platform root: $VNSIM_PLATFORM_ROOT when set and not empty, else the root this library
// was built with. Never ends in a slash.
std::string platformRoot();

// The host path of a platform path: the platform root plus the path when the path names
// something the platform installs (under /Library, /System, /Applications, the xcode-select
// link and the developer tools in /usr/bin); any other path unchanged. Paths are compared
// after lexical standardisation, so "/usr/bin/../../Library" maps and "/Library/.." does not.
std::string host(std::string_view path);

// Whether host() maps the path.
bool isMapped(std::string_view path);

}  // namespace vnp::paths
