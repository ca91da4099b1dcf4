// A fake device whose runtime root holds Mach-O stubs of launchctl and defaults, and whose spawns
// answer as the test scripts them: each run's tool and arguments are recorded, and its answer
// (standard output, standard error, exit code) written to the descriptors the run was given.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "VnSimulatorControl/Simulator/Simulator.h"
#include "tests/VnSimulatorControl/Fakes/FakeCoreSimulator.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/ScratchDirectory.h"

namespace vn::testing {

struct ToolAnswer {
  std::string standardOutput;
  std::string standardError;
  int exitCode = 0;
};

class FakeRuntimeTools {
 public:
  // The tool's name ("launchctl", "defaults") and its arguments.
  using Run = std::vector<std::string>;

  explicit FakeRuntimeTools(std::uint64_t state = 3) {
    const std::string root = folder + "/RuntimeRoot";
    for (const char* tool : {"bin/launchctl", "usr/bin/defaults"}) {
      std::filesystem::create_directories(std::filesystem::path(root + "/" + tool).parent_path());
      // A 64-bit Mach-O header for arm64 with no load commands.
      const unsigned char header[32] = {0xCF, 0xFA, 0xED, 0xFE, 0x0C, 0, 0, 0x01, 0, 0, 0, 0, 2};
      std::ofstream(root + "/" + tool, std::ios::binary).write(reinterpret_cast<const char*>(header), sizeof header);
    }
    auto runtime =
        std::make_shared<FakeRuntime>("com.example.runtime", "iOS 18.2", "18.2", "22C150", true, std::nullopt, root);
    device = std::make_shared<FakeDevice>("Test Phone", state, nullptr, runtime);
    device->dataPath_ = folder + "/data";
    std::filesystem::create_directories(*device->dataPath_);
    device->onSpawn = [this](const FakeDevice::Spawn& spawn, vnp::dispatch::Queue terminationQueue,
                             vnp::cs::SpawnTerminationHandler terminated, vnp::dispatch::Queue completionQueue,
                             vnp::cs::SpawnCompletion completion) {
      Run run{std::filesystem::path(spawn.path).filename().string()};
      if (auto it = spawn.options.find("arguments"); it != spawn.options.end()) {
        const auto& arguments = *it->second.get<vnp::cf::Array>();
        for (std::size_t index = 1; index < arguments.size(); ++index)
          run.push_back(*arguments[index].get<std::string>());
      }
      ToolAnswer answer;
      {
        std::lock_guard guard(mutex);
        runs.push_back(run);
        if (answers) answer = answers(run);
      }
      auto write = [&](const char* key, const std::string& text) {
        auto it = spawn.options.find(key);
        if (it == spawn.options.end() || text.empty()) return;
        (void)!::write(static_cast<int>(*it->second.get<std::int64_t>()), text.data(), text.size());
      };
      write("stdout", answer.standardOutput);
      write("stderr", answer.standardError);
      completionQueue.async([completion] { completion(nullptr, 4242); });
      terminationQueue.async([terminated, code = answer.exitCode] { terminated(code << 8); });
    };
    simulator = Simulator::fromSimDevice(device, logger, SimulatorHIDEventLogging::redacted, {});
  }
  std::vector<Run> recorded() {
    std::lock_guard guard(mutex);
    return runs;
  }

  ScratchDirectory scratch{"tools"};
  std::string folder = scratch.path();
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  std::shared_ptr<FakeDevice> device;
  std::shared_ptr<Simulator> simulator;
  std::mutex mutex;
  std::vector<Run> runs;
  std::function<ToolAnswer(const Run&)> answers;
};

}  // namespace vn::testing
