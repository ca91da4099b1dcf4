// vnsim-simtools: the runtime's tools in one program, chosen by the name it is run under
// (argument zero): launchctl, defaults, log, the idle daemons launchd keeps (locationd, backboardd),
// the runtime's process-group keeper and the trampoline of applications that wait for a debugger.
// In-simulator programs find their device from their working directory, the device's data/ folder.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vnp/fnd/PropertyList.h"

namespace vnsim::simtools {

// The tools' exit codes: a command that failed, and a command line they cannot read.
inline constexpr int kFailure = 1;
inline constexpr int kUsage = 64;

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

// The dictionary of a store the tool is about to change: empty while the store has no file. A file
// that cannot be read or holds no dictionary gives nothing, and a line on stderr naming `tool`: the
// store is left as it is, since writing over values that are not known would lose them.
std::optional<vnp::cf::Dict> readStore(const std::string& tool, const std::string& path);
// An error's description, with the detail of why when it has one.
std::string errorText(const vnp::fnd::ErrorRef& error);

}  // namespace vnsim::simtools
