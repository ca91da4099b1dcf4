#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "standin/common/MachOStub.h"
#include "standin/tools/simtools/SimTools.h"

namespace vnsim::simtools {

int waitForDebugger(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: wait-for-debugger <program> <argument zero> [<argument>...]\n", stderr);
    return 64;
  }
  // Where Yama allows tracing only by ancestors, a debugger started beside us must be let in.
  ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
  ::raise(SIGSTOP);
  const auto program = MachOStub::programFor(argv[1]).value_or(argv[1]);
  ::execv(program.c_str(), argv + 2);
  std::fprintf(stderr, "wait-for-debugger: cannot run %s: %s\n", argv[1], std::strerror(errno));
  return 127;
}

}  // namespace vnsim::simtools
