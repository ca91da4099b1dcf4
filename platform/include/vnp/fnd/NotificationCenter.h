// The process's publish-and-subscribe service keyed by name. A post is delivered on the posting
// thread, before post() returns, to every observer of the name registered when the post began.
// Observers may be removed from any thread, also from inside a delivery: a removed observer is
// not called again, even by a post already under way.
#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "vnbase/threading/Mutex.h"

namespace vnp::fnd {

class NotificationCenter {
 public:
  // The notification's name and its object, a typed value the observer can test with
  // std::any_cast.
  struct Notification {
    std::string name;
    std::any object;
  };
  using Observer = std::function<void(const Notification&)>;
  // Identifies one registration; 0 is never given out.
  using Token = std::uint64_t;

  static NotificationCenter& defaultCenter();

  NotificationCenter() = default;
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  Token addObserver(std::string name, Observer observer);
  // Removing a token twice, or one never given, does nothing.
  void removeObserver(Token token);
  void post(const std::string& name, std::any object = {});
  // How many observers the name has now.
  std::size_t observerCount(const std::string& name);

 private:
  struct Registration {
    std::string name;
    std::shared_ptr<const Observer> observer;
  };

  vnbase::Mutex lock_;
  Token nextToken_ VN_GUARDED_BY(lock_) = 1;
  std::map<Token, Registration> registrations_ VN_GUARDED_BY(lock_);
};

}  // namespace vnp::fnd
