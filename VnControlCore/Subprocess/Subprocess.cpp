/*
 * Works out the environment a child starts with and turns an unclean end into an exception. The
 * environment comes from the launcher's base in one of four ways: replaced, cut to the default
 * keys, cut and then added to, or passed on whole.
 */
#include "VnControlCore/Subprocess/Subprocess.h"

#include <algorithm>

#include "VnControlCore/Subprocess/SubprocessError.h"

namespace vn {

const std::vector<std::string>& Subprocess::zebDefaultKeys() {
  static const std::vector<std::string> keys{"DEVELOPER_DIR", "HOME", "PATH"};
  return keys;
}

namespace {

Subprocess::EnvironmentMap reducedToDefaultKeys(const Subprocess::EnvironmentMap& base) {
  Subprocess::EnvironmentMap reduced;
  for (const auto& key : Subprocess::zebDefaultKeys()) {
    // A key the base lacks stays absent instead of becoming an empty value.
    if (auto found = base.find(key); found != base.end()) {
      reduced.insert(*found);
    }
  }
  return reduced;
}

}  // namespace

Subprocess::EnvironmentMap Subprocess::Environment::resolved(const EnvironmentMap& base) const {
  if (const auto* exact = std::get_if<Exact>(&value_)) {
    return exact->values;
  }
  if (const auto* additions = std::get_if<Additions>(&value_)) {
    auto environment = reducedToDefaultKeys(base);
    for (const auto& [key, value] : additions->values) {
      // Additions win: a base of PATH=/bin and LANG=C with PATH=/opt added gives PATH=/opt alone,
      // since LANG is not a default key.
      environment[key] = value;
    }
    return environment;
  }
  if (std::holds_alternative<ZebDefault>(value_)) {
    return reducedToDefaultKeys(base);
  }
  return base;
}

void Subprocess::checkExitedCleanly(const std::string& executable, std::int32_t processIdentifier,
                                    const TerminationStatus& status,
                                    const std::function<std::exception_ptr(std::int32_t)>& onExitCode) {
  // Tested first because number() is then a signal, which must not reach onExitCode as a code.
  if (status.isSignalled()) {
    auto name = std::filesystem::path(executable).filename().string();
    throw ProcessTerminationError(ProcessTerminationError::ExitedWithSignal{processIdentifier, name, status.number()});
  }
  if (status.number() != 0) {
    std::rethrow_exception(onExitCode(status.number()));
  }
}

}  // namespace vn
