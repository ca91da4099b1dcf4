#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace vn::bench {

// Prints as the console does and keeps each benchmark's median of its repetitions, in microseconds
// per iteration, for the ratios a program prints at its end.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        const double perMicrosecond = benchmark::GetTimeUnitMultiplier(run.time_unit);
        realMicroseconds[run.run_name.function_name] = run.GetAdjustedRealTime() * 1e6 / perMicrosecond;
        cpuMicroseconds[run.run_name.function_name] = run.GetAdjustedCPUTime() * 1e6 / perMicrosecond;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> realMicroseconds;
  std::map<std::string, double> cpuMicroseconds;
};

}  // namespace vn::bench
