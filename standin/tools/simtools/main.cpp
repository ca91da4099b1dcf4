/*
 * Hands the process over to one tool by the file name in argument zero, and that tool's result
 * becomes the exit status.
 */
#include <cstdio>
#include <filesystem>

#include "standin/tools/simtools/SimTools.h"

int main(int argc, char** argv) {
  const std::string applet = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "";
  // With argc 0 both ends are argv, so the range is empty instead of starting past its end.
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (applet == "launchctl") return vnsim::simtools::launchctl(arguments);
  if (applet == "defaults") return vnsim::simtools::defaults(arguments);
  if (applet == "log") return vnsim::simtools::log(arguments);
  if (applet == "locationd") return vnsim::simtools::locationd();
  if (applet == "backboardd") return vnsim::simtools::backboardd();
  if (applet == "process-group-keeper") return vnsim::simtools::processGroupKeeper();
  // Takes argv itself, since its tail goes to execv, which needs the closing null pointer.
  if (applet == "wait-for-debugger") return vnsim::simtools::waitForDebugger(argc, argv);
  std::fprintf(stderr, "vnsim-simtools: unknown tool \"%s\" (launchctl, defaults, log, locationd, backboardd)\n",
               applet.c_str());
  return 64;
}
