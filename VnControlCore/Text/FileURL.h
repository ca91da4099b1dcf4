// File URLs are host paths here; this is their usual text in messages.
#pragma once

#include <filesystem>
#include <string>

namespace vn {

// "file://" and the path, each byte a URL path cannot hold percent-encoded ("/tmp/a b" gives
// "file:///tmp/a%20b").
std::string fileURLText(const std::filesystem::path& path);

}  // namespace vn
