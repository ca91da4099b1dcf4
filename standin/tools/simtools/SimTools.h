// vnsim-simtools: the runtime's tools in one program, chosen by the name it is run under
// (argument zero): launchctl, defaults, log, the idle daemons launchd keeps (locationd, backboardd),
// the runtime's process-group keeper and the trampoline of applications that wait for a debugger.
// In-simulator programs find their device from their working directory, the device's data/ folder.
#pragma once

#include <string>
#include <vector>

namespace vnsim::simtools {

int launchctl(const std::vector<std::string>& arguments);
int defaults(const std::vector<std::string>& arguments);
// show, stream (until SIGTERM), stats, erase, collect, config; exit 64 for an unknown option.
int log(const std::vector<std::string>& arguments);
// Runs until SIGTERM.
int locationd();
int backboardd();
// Keeps a device runtime's process group; kills the group when the runtime dies.
int processGroupKeeper();
// An application launched to wait for a debugger: admits any tracer, stops itself, and once
// continued runs argv[1] (a stub's program) with argv[2...] in its place.
int waitForDebugger(int argc, char** argv);

// The device folder (<set>/<UDID>) of the working directory, or "" when it is not a device's data.
std::string deviceDirectory();

}  // namespace vnsim::simtools
