// Names of threads, as debuggers and process listings show them.
#pragma once

#include <string>

namespace vnp::posix {

// Names the calling thread; a name longer than the system keeps loses its start
// (the end of a reverse-domain label tells most).
void setCurrentThreadName(const std::string& name);

}  // namespace vnp::posix
