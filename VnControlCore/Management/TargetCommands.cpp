// The key functions of the command interfaces.
#include "VnControlCore/Management/TargetCommands.h"

#include "VnControlCore/Management/ApplicationCommands.h"
#include "VnControlCore/Management/CrashLogCommands.h"
#include "VnControlCore/Management/DebugServerCommands.h"
#include "VnControlCore/Management/FileCommands.h"

namespace vn {

// A destructor defined out of line gives the compiler one place to emit an interface's vtable and
// type information. Defaulted inside its class instead, it would have them emitted again in every
// file that needs them, for the linker to merge.
LaunchedApplication::~LaunchedApplication() = default;
ApplicationLaunching::~ApplicationLaunching() = default;
FileCommands::~FileCommands() = default;
CrashLogCommands::~CrashLogCommands() = default;
DebugServer::~DebugServer() = default;
DebugServerCommands::~DebugServerCommands() = default;
LifecycleCommands::~LifecycleCommands() = default;
LocationCommands::~LocationCommands() = default;
LogOperation::~LogOperation() = default;
LogCommands::~LogCommands() = default;
PowerCommands::~PowerCommands() = default;

}  // namespace vn
