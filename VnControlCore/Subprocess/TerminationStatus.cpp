/*
 * Decodes raw wait statuses into an exit code or a signal number and tests the result against an
 * exit policy.
 */
#include "VnControlCore/Subprocess/TerminationStatus.h"

namespace vn {

TerminationStatus TerminationStatus::fromStatLoc(std::int32_t statLoc) {
  // The mask drops the core-dump flag 0x80, so 0x8b reads as signal 11, while 0x0100 reads as exit
  // code 1.
  const std::int32_t low = statLoc & 0x7f;
  if (low >= 1 && low <= 126) {
    return signalled(low);
  }
  return exited((statLoc >> 8) & 0xff);
}

std::int32_t TerminationStatus::number() const {
  if (const auto* exit = std::get_if<Exited>(&value_)) {
    return exit->code;
  }
  return std::get<Signalled>(value_).signal;
}

bool ExitPolicy::accepts(const TerminationStatus& status) const {
  if (std::holds_alternative<Any>(value_)) {
    return true;
  }
  if (std::holds_alternative<MustExitZero>(value_)) {
    return status == TerminationStatus::exited(0);
  }
  const auto& codes = std::get<MustExit>(value_).codes;
  // number() also returns signal numbers, so without isExited() signal 9 would match an accepted
  // code 9.
  return status.isExited() && codes.contains(status.number());
}

}  // namespace vn
