/*
 * Keeps a small set of device settings and a journal of the calls made on them. A setter checks
 * its value, stores it under the mutex, journals the call, runs the change callback and, for style
 * and size, posts a notification. The answer method maps control requests onto these setters and
 * readers, so direct and remote calls leave the same journal entries. Storing, journalling and
 * notifying take the mutex separately, because they would otherwise lock it twice on one thread.
 */
#include "standin/runtime/DeviceSettings.h"

#include <nlohmann/json.hpp>

#include "standin/common/ControlProtocol.h"
#include "standin/common/StandinError.h"
#include "standin/runtime/TestControlService.h"
#include "vnbase/threading/Mutex.h"
#include "vnp/cs/SimError.h"

namespace vnsim::runtime {

// The keyboard type is only journalled; the stored values keep just the on or off state.
std::optional<std::string> DeviceSettings::setHardwareKeyboard(bool enabled, std::uint64_t keyboardType) {
  {
    vnbase::MutexLock guard(mutex_);
    values_.hardwareKeyboard = enabled;
  }
  record("setHardwareKeyboardEnabled:keyboardType:error:", {enabled ? "1" : "0", std::to_string(keyboardType)}, "ok");
  changed();
  return std::nullopt;
}

std::optional<std::string> DeviceSettings::setInterfaceStyle(std::int64_t style) {
  const std::string selector = "setUIInterfaceStyle:error:";
  // A refused value, such as 0 or 3, leaves the settings untouched but is journalled with the
  // reason as its result, so tests can see failed calls too.
  if (style != 1 && style != 2) {
    std::string why = "The interface style " + std::to_string(style) + " is not 1 (light) or 2 (dark)";
    record(selector, {std::to_string(style)}, why);
    return why;
  }
  {
    vnbase::MutexLock guard(mutex_);
    values_.interfaceStyle = style;
  }
  record(selector, {std::to_string(style)}, "ok");
  changed();
  // Posted after the value is stored and outside the lock, so a receiver that reads the style back
  // gets the new one. There is no comparison with the old value: setting the same style again
  // posts again.
  if (post_) post_(kStyleNotification);
  return std::nullopt;
}

std::optional<std::string> DeviceSettings::setContentSize(std::int64_t category) {
  const std::string selector = "setContentSizeCategory:error:";
  // Both ends are valid: 1 and 12 are taken, 0 and 13 are refused.
  if (category < 1 || category > 12) {
    std::string why = "The content size category " + std::to_string(category) + " is not within 1 and 12";
    record(selector, {std::to_string(category)}, why);
    return why;
  }
  {
    vnbase::MutexLock guard(mutex_);
    values_.contentSize = category;
  }
  record(selector, {std::to_string(category)}, "ok");
  changed();
  if (post_) post_(kContentSizeNotification);
  return std::nullopt;
}

// Unlike the other setters this one keeps nothing in the settings and does not run the change
// callback; the number goes straight to the function given to setNotificationStates.
std::optional<std::string> DeviceSettings::setNotificationState(const std::string& name, std::uint64_t state) {
  const std::string selector = "darwinNotificationSetState:name:error:";
  if (name.empty()) {
    std::string why = "A Darwin notification name is a non-empty text";
    record(selector, {std::to_string(state), name}, why);
    return why;
  }
  // Without a function the call still succeeds and is journalled as "ok". With one, the state is
  // handed over before the journal entry appears, so whoever sees the entry knows the function has
  // run.
  if (setState_) setState_(name, state);
  record(selector, {std::to_string(state), name}, "ok");
  return std::nullopt;
}

std::optional<std::string> DeviceSettings::setIncreaseContrast(bool enabled) {
  {
    vnbase::MutexLock guard(mutex_);
    values_.increaseContrast = enabled;
  }
  record("setIncreaseContrastEnabled:error:", {enabled ? "1" : "0"}, "ok");
  // A contrast change runs the change callback but posts no notification, unlike style and size.
  changed();
  return std::nullopt;
}

std::int64_t DeviceSettings::interfaceStyle() {
  // values() returns a copy and has released the mutex by the time record takes it again.
  auto value = values().interfaceStyle;
  record("currentUIInterfaceStyle", {}, std::to_string(value));
  return value;
}

std::int64_t DeviceSettings::contentSize() {
  auto value = values().contentSize;
  record("currentContentSizeCategory", {}, std::to_string(value));
  return value;
}

std::int64_t DeviceSettings::increaseContrastMode() {
  std::int64_t value = values().increaseContrast ? 2 : 1;
  record("currentIncreaseContrastMode", {}, std::to_string(value));
  return value;
}

// Copies all settings under one lock, so the caller gets a set that belongs together and can use
// it without holding the mutex.
DeviceSettings::Values DeviceSettings::values() const {
  vnbase::MutexLock guard(mutex_);
  return values_;
}

void DeviceSettings::setOnChange(std::function<void()> onChange) {
  vnbase::MutexLock guard(mutex_);
  onChange_ = std::move(onChange);
}

void DeviceSettings::changed() {
  // The callback is copied out and run without the lock, so it may call values() or even
  // setOnChange without blocking on a mutex its own thread holds.
  std::function<void()> onChange;
  {
    vnbase::MutexLock guard(mutex_);
    onChange = onChange_;
  }
  if (onChange) onChange();
}

void DeviceSettings::record(std::string selector, std::vector<std::string> arguments, std::string result) {
  // The JSON library sorts object keys, so a style change to dark is stored as
  // {"arguments":["2"],"result":"ok","selector":"setUIInterfaceStyle:error:"}.
  nlohmann::json entry = {{"selector", std::move(selector)}, {"arguments", std::move(arguments)}, {"result", result}};
  vnbase::MutexLock guard(mutex_);
  journal_.push_back(entry.dump());
  // One entry is added per call, so removing one is enough to keep the limit: the 257th entry
  // pushes out the first.
  if (journal_.size() > kJournalLength) journal_.pop_front();
}

bool DeviceSettings::answer(const std::shared_ptr<vnp::xpc::Dictionary>& message, vnp::xpc::Connection& connection) {
  const auto command = message->getString(control::kCommandKey).value_or("");
  auto refuse = [&](const std::string& why) {
    connection.send(control::makeErrorReply(message, vnp::cs::kSimErrorDomain, kSimErrorGeneric, why));
  };
  auto finish = [&](std::optional<std::string> refusal) {
    // refuse returns nothing, so this return sends the error and also skips the success reply
    // below.
    if (refusal) return refuse(*refusal);
    connection.send(vnp::xpc::Dictionary::createReply(message));
  };
  auto answerValue = [&](std::int64_t value) {
    auto reply = vnp::xpc::Dictionary::createReply(message);
    reply->set(control::kValueKey, vnp::xpc::Int64::create(value));
    connection.send(reply);
  };
  // Each branch that matches a command sends one reply, either here or through the helpers above.
  // A missing or wrongly typed argument is refused before any setter runs, so such a request does
  // not show up in the journal; a value out of range does, because the setter records it.
  if (command == control::kSetHardwareKeyboardCommand) {
    auto enabled = message->getBool(control::kEnabledKey);
    auto keyboardType = message->getUInt64(control::kKeyboardTypeKey);
    if (!enabled || !keyboardType)
      refuse("A hardware keyboard call needs a bool \"enabled\" and a uint64 \"keyboardType\"");
    else
      finish(setHardwareKeyboard(*enabled, *keyboardType));
  } else if (command == control::kSetInterfaceStyleCommand || command == control::kSetContentSizeCommand) {
    auto value = message->getInt64(control::kValueKey);
    if (!value)
      refuse("The call needs an int64 \"value\"");
    else
      finish(command == control::kSetInterfaceStyleCommand ? setInterfaceStyle(*value) : setContentSize(*value));
  } else if (command == control::kSetIncreaseContrastCommand) {
    auto enabled = message->getBool(control::kEnabledKey);
    if (!enabled)
      refuse("An increase contrast call needs a bool \"enabled\"");
    else
      finish(setIncreaseContrast(*enabled));
  } else if (command == control::kSetNotificationStateCommand) {
    auto name = message->getString(control::kNameKey);
    auto state = message->getUInt64(control::kValueKey);
    if (!name || !state)
      refuse("A notification state call needs a string \"name\" and a uint64 \"value\"");
    else
      finish(setNotificationState(*name, *state));
  } else if (command == control::kInterfaceStyleCommand) {
    answerValue(interfaceStyle());
  } else if (command == control::kContentSizeCommand) {
    answerValue(contentSize());
  } else if (command == control::kIncreaseContrastCommand) {
    answerValue(increaseContrastMode());
  } else {
    // Nothing has been sent at this point, so the caller can pass the message on to another
    // handler.
    return false;
  }
  return true;
}

void DeviceSettings::registerCommands(TestControlService& testControl) {
  // Joins the entries from oldest to newest with a line break only between them, so an empty
  // journal gives an empty text and the last line has no trailing break.
  testControl.addCommand("calls", [this](const std::vector<std::string>&) {
    std::string lines;
    vnbase::MutexLock guard(mutex_);
    for (const auto& entry : journal_) {
      if (!lines.empty()) lines += "\n";
      lines += entry;
    }
    return TestControlAnswer::done(lines);
  });
  testControl.addCommand("calls-clear", [this](const std::vector<std::string>&) {
    vnbase::MutexLock guard(mutex_);
    journal_.clear();
    return TestControlAnswer::done();
  });
  testControl.addDumpSection([this] {
    // Uses values() and not the journalled readers, so taking a dump does not add entries to the
    // journal a test is about to check.
    auto current = values();
    return nlohmann::json{{"settings",
                           {{"hardwareKeyboard", current.hardwareKeyboard},
                            {"interfaceStyle", current.interfaceStyle},
                            {"contentSize", current.contentSize},
                            {"increaseContrast", current.increaseContrast}}}};
  });
}

}  // namespace vnsim::runtime
