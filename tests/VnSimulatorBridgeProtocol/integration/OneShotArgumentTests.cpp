// The longest request that arguments() accepts must really start a program on this kernel, and
// one byte more must be what the kernel refuses.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "VnSimulatorBridgeProtocol/BridgeProtocolError.h"
#include "VnSimulatorBridgeProtocol/BridgeRequest.h"

extern char** environ;

namespace {

using namespace vn;

// The spawn's error number, 0 when the child started (and then exited with status 0).
int spawnTrue(const std::vector<std::string>& arguments) {
  std::vector<char*> argv{const_cast<char*>("true")};
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int error = posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv.data(), environ);
  if (error != 0) return error;
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return 0;
}

TEST(OneShotArgumentTests, LongestAcceptedRequestStartsAndOneByteMoreIsRefused) {
  const std::size_t overhead = BridgeRequest(BridgeCommand::ping(), "").encoded().size();
  const std::size_t longestID = bridgeMaximumArgumentLength - 1 - overhead;

  auto arguments = BridgeRequest(BridgeCommand::ping(), std::string(longestID, 'a')).arguments();
  EXPECT_EQ(arguments[1].size(), bridgeMaximumArgumentLength - 1);
  EXPECT_EQ(spawnTrue(arguments), 0);

  arguments[1].push_back(' ');
  EXPECT_EQ(spawnTrue(arguments), E2BIG);
  EXPECT_THROW(BridgeRequest(BridgeCommand::ping(), std::string(longestID + 1, 'a')).arguments(), BridgeProtocolError);
}

}  // namespace
