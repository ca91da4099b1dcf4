/*
 * Measures a boot on the host's clock and converts its state to and from a property-list
 * dictionary.
 */
#include "standin/common/BootStatus.h"

#include <time.h>

namespace vnsim {

double BootStatus::now() {
  // CLOCK_BOOTTIME also counts time the host spends suspended. 2 s and 500000000 ns give 2.5.
  struct timespec now {};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double BootStatus::elapsed() const { return finishedElapsed ? *finishedElapsed : now() - bootStart; }

vnp::cf::Dict BootStatus::toPropertyList() const {
  vnp::cf::Dict dict{{"status", static_cast<std::int64_t>(status)}, {"bootStart", bootStart}};
  // The key is absent until the boot has finished, so a reader's elapsed() goes on counting from
  // bootStart.
  if (finishedElapsed) dict.emplace("finishedElapsed", *finishedElapsed);
  return dict;
}

std::optional<BootStatus> BootStatus::fromPropertyList(const vnp::cf::Value& value) {
  const auto* dict = value.get<vnp::cf::Dict>();
  if (!dict) return std::nullopt;
  auto status = dict->find("status");
  auto start = dict->find("bootStart");
  if (status == dict->end() || start == dict->end() || !status->second.get<std::int64_t>() ||
      !start->second.get<double>()) {
    return std::nullopt;
  }
  BootStatus boot;
  // Finished is stored as the positive number 4294967295, and narrowing it gives 0xFFFFFFFF back.
  boot.status = static_cast<std::uint32_t>(*status->second.get<std::int64_t>());
  boot.bootStart = *start->second.get<double>();
  if (auto finished = dict->find("finishedElapsed"); finished != dict->end() && finished->second.get<double>()) {
    boot.finishedElapsed = *finished->second.get<double>();
  }
  return boot;
}

}  // namespace vnsim
