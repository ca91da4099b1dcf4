// The device's record of the input it received: the last 256 decoded events, or the reason a
// message was refused. Tests read it through test control to see what the library sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "vnbase/threading/Mutex.h"

namespace vnsim::runtime {

struct JournalPoint {
  double x = 0;
  double y = 0;
};

struct JournalEntry {
  std::string transport;    // "dtuhid", "vendor", "orientation", "purple", "indigo"
  std::string messageType;  // the message's own name ("IndigoDigitizerEvent" ...)
  // What happened: a digitizer event type, a trackpad phase, a button state, "probe" ...
  std::optional<std::string> event;
  std::optional<JournalPoint> point;       // normalised, 0...1 of the unrotated panel
  std::optional<JournalPoint> pointTwo;    // the second finger
  std::optional<JournalPoint> pixel;       // the panel pixel of the first finger
  std::optional<std::uint64_t> target;     // the digitizer target
  std::optional<std::string> display;      // the display the target names
  std::optional<std::uint64_t> edge;       // the edge code as sent
  std::optional<std::uint64_t> usagePage;  // buttons, keys and vendor reports
  std::optional<std::uint64_t> usage;
  std::optional<std::string> state;     // "down", "up", an orientation, "locked"
  std::optional<std::string> value;     // a vendor report's value
  std::optional<std::string> rejected;  // why the message was refused; nothing was applied
  double timestamp = 0;                 // seconds since 1970, set when recorded

  // One JSON object, absent fields left out.
  std::string json() const;
};

class InputJournal {
 public:
  static constexpr std::size_t kCapacity = 256;

  void record(JournalEntry entry);
  void reject(std::string transport, std::string messageType, std::string reason);
  void clear();
  // The entries as a JSON array, oldest first.
  std::string json() const;
  std::size_t size() const;

 private:
  mutable vnbase::Mutex mutex_;
  std::deque<JournalEntry> entries_ VN_GUARDED_BY(mutex_);
};

}  // namespace vnsim::runtime
