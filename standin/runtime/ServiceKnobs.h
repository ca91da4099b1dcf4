// How the device's feature services answer, set through test control so that clients' error
// paths can be driven end to end. Shared by the test-control service, which sets them, and the
// services, which read them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vnbase/threading/Mutex.h"

namespace vnsim::runtime {

struct ServiceBehaviour {
  enum class Kind {
    normal,     // answers as the device would
    error,      // answers every request with the provider error below
    silent,     // never answers
    malformed,  // answers with a reply holding neither output nor error
    interrupt,  // interrupts the requesting connection instead of answering
  };
  Kind kind = Kind::normal;
  std::string domain;
  std::int64_t code = 0;
  // The error's description, when one was given.
  std::optional<std::string> text;
  // Back to normal after the first request it answered.
  bool once = false;

  // The behaviour the words of a test-control command name ("error <domain> <code> [<text>]
  // [once]", "silent" ...), or none when they name none.
  static std::optional<ServiceBehaviour> parse(const std::vector<std::string>& words);
};

class ServiceKnobs {
 public:
  void set(const std::string& service, const ServiceBehaviour& behaviour) {
    vnbase::MutexLock guard(mutex_);
    if (behaviour.kind == ServiceBehaviour::Kind::normal) {
      behaviours_.erase(service);
    } else {
      behaviours_[service] = behaviour;
    }
  }
  ServiceBehaviour behaviourOf(const std::string& service) const {
    vnbase::MutexLock guard(mutex_);
    auto it = behaviours_.find(service);
    return it == behaviours_.end() ? ServiceBehaviour{} : it->second;
  }

  // The behaviour of one request: a one-shot behaviour is used up by it.
  ServiceBehaviour take(const std::string& service) {
    vnbase::MutexLock guard(mutex_);
    auto it = behaviours_.find(service);
    if (it == behaviours_.end()) return ServiceBehaviour{};
    ServiceBehaviour behaviour = it->second;
    if (behaviour.once) behaviours_.erase(it);
    return behaviour;
  }

  // Numeric knobs by name ("dtuhid.probeDelayMs" ...); 0 until set.
  void setValue(const std::string& knob, std::int64_t value) {
    vnbase::MutexLock guard(mutex_);
    values_[knob] = value;
  }
  std::int64_t value(const std::string& knob) const {
    vnbase::MutexLock guard(mutex_);
    auto it = values_.find(knob);
    return it == values_.end() ? 0 : it->second;
  }
  // Takes one from a counting knob: true when it was above zero.
  bool consume(const std::string& knob) {
    vnbase::MutexLock guard(mutex_);
    auto it = values_.find(knob);
    if (it == values_.end() || it->second <= 0) return false;
    --it->second;
    return true;
  }

 private:
  mutable vnbase::Mutex mutex_;
  std::map<std::string, ServiceBehaviour> behaviours_ VN_GUARDED_BY(mutex_);
  std::map<std::string, std::int64_t> values_ VN_GUARDED_BY(mutex_);
};

}  // namespace vnsim::runtime
