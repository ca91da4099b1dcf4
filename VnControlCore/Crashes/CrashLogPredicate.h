// The filter every crash-log query is made with: a test over a record and the text that
// describes it, built up as predicates combine. Immutable; tests may run on any thread at once.
// Texts compare by canonical equivalence, letter case counting.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "VnControlCore/Crashes/CrashLogInfo.h"

namespace vn {

class CrashLogPredicate {
 public:
  using Test = std::function<bool(const CrashLogInfo&)>;

  CrashLogPredicate(std::string description, Test test);

  static CrashLogPredicate all();
  static CrashLogPredicate none();
  static CrashLogPredicate processIdentifier(std::int32_t processIdentifier);
  static CrashLogPredicate identifier(std::string identifier);
  // The report's file name, not the process name.
  static CrashLogPredicate name(std::string name);
  static CrashLogPredicate executablePathContains(std::string text);
  // The UDID in the executable path, else a coalition name of exactly
  // "com.apple.CoreSimulator.SimDevice." and the UDID.
  static CrashLogPredicate simulatorUDID(std::string udid);
  static CrashLogPredicate newer(std::chrono::system_clock::time_point than);
  // Not newer: an equal date passes.
  static CrashLogPredicate older(std::chrono::system_clock::time_point than);
  // Every test in order, stopping at the first that fails. No predicates is `all`, one is itself.
  static CrashLogPredicate allOf(std::vector<CrashLogPredicate> predicates);

  CrashLogPredicate operator!() const;
  friend CrashLogPredicate operator&&(CrashLogPredicate lhs, CrashLogPredicate rhs);

  const std::string& description() const { return description_; }
  bool matches(const CrashLogInfo& record) const { return (*test_)(record); }

 private:
  std::string description_;
  std::shared_ptr<const Test> test_;
};

}  // namespace vn
