/*
 * Decodes binary Indigo messages read at fixed offsets and applies them to the shared input state.
 * handle unwraps the bytes from the XPC message and passes them to take, which calls
 * decodeIndigoMessage, changes the state and writes one journal entry, for a refusal as well as
 * for a message applied. Touches arrive only as down or up, so take keeps touching_ between
 * messages to tell the start of a contact from its moves; messages must therefore be taken in the
 * order they were sent.
 */
#include "standin/runtime/input/IndigoService.h"

#include <cmath>

#include "standin/common/IndigoLayout.h"
#include "vnbase/bytes/ByteReader.h"

namespace vnsim::runtime {

namespace {

std::uint32_t wordAt(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return vnbase::ByteReader(bytes, at).littleEndian32();
}

double doubleAt(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return vnbase::ByteReader(bytes, at).littleEndianDouble();
}

std::optional<IndigoMessage> refuse(std::string* reason, std::string why) {
  *reason = std::move(why);
  return std::nullopt;
}

bool unitPoint(const JournalPoint& point) {
  return std::isfinite(point.x) && std::isfinite(point.y) && point.x >= 0 && point.x <= 1 && point.y >= 0 &&
         point.y <= 1;
}

}  // namespace

// The checks build on each other: the header must be there before the kind is read, the kind gives
// the shape, and the shape's length must be covered before the event fields are read. reason is
// written without a null test, so callers must pass a string.
std::optional<IndigoMessage> decodeIndigoMessage(const std::vector<std::uint8_t>& bytes, std::string* reason) {
  if (bytes.size() < indigo::kHeaderBytes)
    return refuse(reason, "a message of " + std::to_string(bytes.size()) + " bytes");
  IndigoMessage message;
  message.kind = bytes[indigo::kKindByte];
  auto shape = indigo::shapeOf(message.kind);
  if (!shape) return refuse(reason, "unknown kind " + std::to_string(message.kind));
  if (wordAt(bytes, indigo::kSizeWord) != shape->eventSize) {
    return refuse(reason, "event size " + std::to_string(wordAt(bytes, indigo::kSizeWord)) + " for kind " +
                              std::to_string(message.kind));
  }
  if (bytes.size() < shape->length()) {
    return refuse(reason, "a message of " + std::to_string(bytes.size()) + " bytes where its header says " +
                              std::to_string(shape->length()));
  }
  message.direction = wordAt(bytes, indigo::kDirectionWord);
  // A trackpad message tells its progress by phase words instead, so its direction is stored
  // unchecked.
  const bool hasDirection = static_cast<indigo::Kind>(message.kind) != indigo::Kind::trackpad;
  if (hasDirection && message.direction != 1 && message.direction != 2) {
    return refuse(reason, "direction " + std::to_string(message.direction));
  }
  switch (static_cast<indigo::Kind>(message.kind)) {
    case indigo::Kind::touch: {
      if (wordAt(bytes, 32) != 11) return refuse(reason, "a touch event whose first word is not 11");
      // Bytes 32 to 175 are compared with bytes 176 to 319, 144 bytes further on. The indexing is
      // unchecked, so the touch shape's length must cover 320 bytes.
      for (std::size_t i = 32; i < 176; ++i) {
        const std::size_t copy = i + 144;
        // Bytes 192 to 199 may differ from their counterparts at 48 to 55: they are the two words
        // that must be 1 and 2 after the loop.
        if (copy == 192 || copy == 196 || (copy > 192 && copy < 200)) continue;
        if (bytes[copy] != bytes[i]) return refuse(reason, "a second event that is no copy of the first");
      }
      if (wordAt(bytes, 192) != 1 || wordAt(bytes, 196) != 2) return refuse(reason, "words 192 and 196 not 1 and 2");
      message.edge = wordAt(bytes, indigo::kEdgeWord);
      if (message.edge > 4) return refuse(reason, "edge " + std::to_string(message.edge));
      message.point = {doubleAt(bytes, indigo::kPointX), doubleAt(bytes, indigo::kPointY)};
      break;
    }
    case indigo::Kind::multiTouch:
      message.point = {doubleAt(bytes, indigo::kPointX), doubleAt(bytes, indigo::kPointY)};
      message.pointTwo = JournalPoint{doubleAt(bytes, indigo::kSecondFingerX), doubleAt(bytes, indigo::kSecondFingerY)};
      break;
    case indigo::Kind::trackpad: {
      const std::uint32_t first = wordAt(bytes, indigo::kPhaseWord);
      const std::uint32_t second = wordAt(bytes, indigo::kSecondPhaseWord);
      // Beginning and end each need their exact pair of words; any other pair, such as one with a
      // second word of 7, reads as "changed" rather than being refused.
      message.phase = first == indigo::kPhaseBegan && second == 3   ? "began"
                      : first == indigo::kPhaseEnded && second == 1 ? "ended"
                                                                    : "changed";
      message.point = {doubleAt(bytes, indigo::kPointX), doubleAt(bytes, indigo::kPointY)};
      break;
    }
    case indigo::Kind::button:
    case indigo::Kind::hidArbitrary:
    case indigo::Kind::keyboard:
      message.argument = wordAt(bytes, indigo::kArgumentWord);
      message.secondArgument = wordAt(bytes, indigo::kSecondArgumentWord);
      // These kinds carry no point, so they leave before the range check shared by the touch and
      // trackpad kinds.
      return message;
  }
  if (!unitPoint(message.point) || (message.pointTwo && !unitPoint(*message.pointTwo))) {
    return refuse(reason, "a point outside 0...1");
  }
  return message;
}

IndigoService::IndigoService(std::string address, vnp::dispatch::Queue queue, ServiceDirectory& directory,
                             InputDevice& input)
    : directory_(directory),
      input_(input),
      server_(std::move(address), std::move(queue),
              [this](const auto& message, auto& connection) { handle(message, connection); }) {}

bool IndigoService::start(std::string* error) {
  if (!server_.start(error)) return false;
  // The name is added only once the server has started, so a failed start leaves no entry behind.
  // stop goes the other way round and takes the name away before the server closes.
  directory_.add(indigo::kServiceName, server_.address());
  return true;
}

void IndigoService::stop() {
  directory_.remove(indigo::kServiceName);
  server_.stop();
}

// The answer does not tell whether the message was applied: a refused one is acknowledged too, and
// the failNext error can follow input that already took effect. The journal holds the real
// outcome.
void IndigoService::handle(const std::shared_ptr<vnp::xpc::Dictionary>& message, vnp::xpc::Connection& connection) {
  auto data = vnp::xpc::as<vnp::xpc::Data>(message->value("message"));
  if (data) {
    take(data->bytes());
  } else {
    input_.journal.reject("indigo", "?", "a message without its bytes");
  }
  auto reply = vnp::xpc::Dictionary::createReply(message);
  // A message that expects no reply ends here, before the knob is consumed, so the test error is
  // kept for a message that can carry it.
  if (!reply) return;
  if (input_.knobs.consume(kIndigoFailNextKnob)) {
    reply->set("errorCode", vnp::xpc::Int64::create(5));
    reply->set("errorDescription", vnp::xpc::String::create("The device failed the message (test control)"));
  }
  connection.send(reply);
}

bool IndigoService::take(const std::vector<std::uint8_t>& bytes) {
  std::string reason;
  auto message = decodeIndigoMessage(bytes, &reason);
  if (!message) {
    input_.journal.reject("indigo", "?", reason);
    return false;
  }
  const bool down = message->direction == 1;
  JournalEntry entry;
  entry.transport = "indigo";
  switch (static_cast<indigo::Kind>(message->kind)) {
    case indigo::Kind::touch:
    case indigo::Kind::multiTouch: {
      // Contacts land on target 0, the main display. Without a panel the method returns before
      // touching_ changes.
      auto panel = input_.panelFor ? input_.panelFor(0) : std::nullopt;
      if (!panel) {
        input_.journal.reject("indigo", "touch", "no main display");
        return false;
      }
      auto pixelOf = [&](const JournalPoint& point) {
        return JournalPoint{point.x * panel->widthPixels, point.y * panel->heightPixels};
      };
      // Must be worked out before touching_ is overwritten: down, down, up gives start, position,
      // end. touch and multiTouch share the flag, so a second finger added during a contact is a
      // position, not a new start.
      const ContactPhase phase = !down ? ContactPhase::end : touching_ ? ContactPhase::position : ContactPhase::start;
      touching_ = down;
      std::optional<JournalPoint> pixelTwo;
      if (message->pointTwo) pixelTwo = pixelOf(*message->pointTwo);
      input_.state.touch(phase, pixelOf(message->point), pixelTwo);
      entry.messageType = message->pointTwo ? "multiTouch" : "touch";
      entry.event = phase == ContactPhase::start ? "start" : phase == ContactPhase::position ? "position" : "end";
      entry.point = message->point;
      entry.pointTwo = message->pointTwo;
      entry.pixel = pixelOf(message->point);
      entry.display = panel->display;
      entry.edge = message->edge;
      break;
    }
    case indigo::Kind::trackpad:
      entry.messageType = "trackpad";
      entry.event = message->phase;
      entry.point = message->point;
      break;
    case indigo::Kind::button: {
      entry.messageType = "button";
      entry.usage = message->argument;
      entry.state = down ? "down" : "up";
      // Sources: 0 home, 1 lock, 3000 side.
      const std::uint64_t usage = message->argument == 0                                  ? 0x40
                                  : (message->argument == 1 || message->argument == 3000) ? 0x30
                                                                                          : 0;
      // A usage of 0 means the source has no button here: source 3000 presses 0x30, while source 5
      // is journalled only.
      if (usage) input_.state.button(usage, down);
      break;
    }
    case indigo::Kind::hidArbitrary:
      entry.messageType = "hidArbitrary";
      entry.usagePage = message->argument;
      entry.usage = message->secondArgument;
      entry.state = down ? "down" : "up";
      // Usages on pages other than 12 are journalled without reaching the buttons.
      if (message->argument == 12) input_.state.button(message->secondArgument, down);
      break;
    case indigo::Kind::keyboard:
      entry.messageType = "keyboard";
      entry.usage = message->argument;
      entry.state = down ? "down" : "up";
      input_.state.key(message->argument, down);
      break;
  }
  input_.journal.record(std::move(entry));
  return true;
}

}  // namespace vnsim::runtime
