/*
 * Keeps a bounded log of input messages behind a mutex and writes it as JSON. Refusals pass
 * through reject into record, so they are stamped and take up room like accepted entries. Once the
 * journal is full, the oldest entry makes way for the new one.
 */
#include "standin/runtime/input/InputJournal.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "vnbase/threading/Mutex.h"

namespace vnsim::runtime {

namespace {

nlohmann::json pointJSON(const JournalPoint& point) { return nlohmann::json::array({point.x, point.y}); }

}  // namespace

std::string JournalEntry::json() const {
  nlohmann::json object = {{"transport", transport}, {"messageType", messageType}, {"timestamp", timestamp}};
  // The optional fields are tested for presence, not for value, so an edge or target of 0 still
  // appears.
  if (event) object["event"] = *event;
  if (point) object["point"] = pointJSON(*point);
  if (pointTwo) object["pointTwo"] = pointJSON(*pointTwo);
  if (pixel) object["pixel"] = pointJSON(*pixel);
  if (target) object["target"] = *target;
  if (display) object["display"] = *display;
  if (edge) object["edge"] = *edge;
  if (usagePage) object["usagePage"] = *usagePage;
  if (usage) object["usage"] = *usage;
  if (state) object["state"] = *state;
  if (value) object["value"] = *value;
  if (rejected) object["rejected"] = *rejected;
  // Texts from the wire may hold any bytes: replace what is not UTF-8 rather than fail.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void InputJournal::record(JournalEntry entry) {
  // Overwrites whatever timestamp the caller left in the entry with wall-clock seconds, fraction
  // included.
  entry.timestamp = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  vnbase::MutexLock guard(mutex_);
  if (entries_.size() == kCapacity) entries_.pop_front();
  entries_.push_back(std::move(entry));
}

void InputJournal::reject(std::string transport, std::string messageType, std::string reason) {
  JournalEntry entry;
  entry.transport = std::move(transport);
  entry.messageType = std::move(messageType);
  entry.rejected = std::move(reason);
  record(std::move(entry));
}

void InputJournal::clear() {
  vnbase::MutexLock guard(mutex_);
  entries_.clear();
}

std::size_t InputJournal::size() const {
  vnbase::MutexLock guard(mutex_);
  return entries_.size();
}

std::string InputJournal::json() const {
  // Held until the text is complete, so that it shows one moment of the journal; record waits
  // meanwhile.
  vnbase::MutexLock guard(mutex_);
  std::string text = "[";
  for (const auto& entry : entries_) {
    // A size of 1 means only the bracket is there, so the first entry gets no comma. An empty
    // journal gives [].
    if (text.size() > 1) text += ",";
    text += entry.json();
  }
  return text + "]";
}

}  // namespace vnsim::runtime
