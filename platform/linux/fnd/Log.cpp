#include "vnp/fnd/Log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "vnp/oslog/OSLog.h"

namespace vnp::fnd {

void log(std::string_view message) {
  static const oslog::ClientRef client = oslog::create("com.apple.foundation", "log");
  client->log(oslog::Type::defaultType, message);
  std::string line = std::string(program_invocation_short_name) + "[" + std::to_string(::getpid()) + "] ";
  line += message;
  if (!line.ends_with('\n')) line += '\n';
  // One write, so lines of several threads do not interleave; a short or failed write is dropped.
  [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace vnp::fnd
