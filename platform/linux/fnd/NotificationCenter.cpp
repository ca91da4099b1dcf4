/*
 * Delivers named notifications to registered callbacks, synchronously on the posting thread.
 * Registrations are keyed by token and guarded by one mutex. Posting copies the matching callbacks
 * under the lock and calls them with it released, so a callback may itself add, remove or post.
 */
#include "vnp/fnd/NotificationCenter.h"

#include <utility>
#include <vector>

#include "vnbase/threading/Mutex.h"

namespace vnp::fnd {

NotificationCenter& NotificationCenter::defaultCenter() {
  // Never deleted, so it stays usable while static objects are destroyed at exit.
  static auto* center = new NotificationCenter();
  return *center;
}

NotificationCenter::Token NotificationCenter::addObserver(std::string name, Observer observer) {
  vnbase::MutexLock guard(lock_);
  const Token token = nextToken_++;
  registrations_.emplace(token, Registration{std::move(name), std::make_shared<const Observer>(std::move(observer))});
  return token;
}

// An unknown token is ignored. A callback already running on another thread may outlast this call.
void NotificationCenter::removeObserver(Token token) {
  vnbase::MutexLock guard(lock_);
  registrations_.erase(token);
}

void NotificationCenter::post(const std::string& name, std::any object) {
  // Shared ownership keeps a callback alive even if it removes itself while running.
  std::vector<std::pair<Token, std::shared_ptr<const Observer>>> observers;
  {
    vnbase::MutexLock guard(lock_);
    for (const auto& [token, registration] : registrations_) {
      if (registration.name == name) observers.emplace_back(token, registration.observer);
    }
  }
  const Notification notification{name, std::move(object)};
  for (const auto& [token, observer] : observers) {
    {
      // Skips an observer removed since the copy was taken, also by an earlier observer of this post.
      vnbase::MutexLock guard(lock_);
      if (!registrations_.contains(token)) continue;
    }
    (*observer)(notification);
  }
}

std::size_t NotificationCenter::observerCount(const std::string& name) {
  vnbase::MutexLock guard(lock_);
  std::size_t count = 0;
  for (const auto& [token, registration] : registrations_) count += registration.name == name ? 1 : 0;
  return count;
}

}  // namespace vnp::fnd
