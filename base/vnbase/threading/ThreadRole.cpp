/*
 * Reports a role asserted on the wrong thread, then aborts the process.
 */
#include "vnbase/threading/ThreadRole.h"

#include <pthread.h>

#include <cstdlib>
#include <string>

#include "vnbase/io/ErrorLine.h"

namespace vnbase {

void ThreadRole::notHeldHere() const {
  // Fits Linux's 15 characters and a terminator; "?" remains if the lookup fails.
  char thread[16] = "?";
  pthread_getname_np(pthread_self(), thread, sizeof thread);
  writeErrorLine(std::string("Thread role violated: \"") + name_ + "\" asserted on thread \"" + thread +
                 "\", which does not hold it");
  std::abort();
}

}  // namespace vnbase
