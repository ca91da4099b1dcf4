// vnsim-dap: a small debug-adapter server for tests. It speaks DAP on standard input and output
// (see DapSession) and exits 0 after a disconnect or at the end of input. It writes its environment
// at start and every message it reads to the file named by $LLDBVSCODE_LOG.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "standin/common/DapSession.h"

extern char** environ;

int main() {
  std::ofstream logFile;
  if (const char* path = std::getenv("LLDBVSCODE_LOG")) logFile.open(path, std::ios::app);
  const auto log = [&logFile](const std::string& line) {
    if (logFile) logFile << line << '\n' << std::flush;
  };
  for (char** variable = environ; *variable; ++variable) log(std::string("env ") + *variable);
  vnsim::DapSession(std::cin, std::cout, log).run();
  return 0;
}
