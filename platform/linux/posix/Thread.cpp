#include "vnp/posix/Thread.h"

#include <pthread.h>

namespace vnp::posix {

void setCurrentThreadName(const std::string& name) {
  // Linux keeps 15 bytes and refuses longer names outright; the end of a reverse-domain label
  // tells most.
  constexpr std::size_t kLongestName = 15;
  const std::string kept = name.size() > kLongestName ? name.substr(name.size() - kLongestName) : name;
  (void)pthread_setname_np(pthread_self(), kept.c_str());
}

}  // namespace vnp::posix
