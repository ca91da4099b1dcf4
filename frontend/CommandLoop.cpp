#include "frontend/CommandLoop.h"

#include <exception>

#include "VnControlCore/Errors/Error.h"
#include "frontend/Reply.h"

namespace vn::frontend {

namespace {

Task<void> run(FrontEndCommand::Action action, std::shared_ptr<CommandTarget> target) {
  if (auto* touch = std::get_if<TouchCommand>(&action)) {
    co_await target->touch(touch->x, touch->y, touch->up);
  } else if (auto* text = std::get_if<TextCommand>(&action)) {
    // The first failure ends the text: the remaining characters are not sent.
    for (KeyUsage key : text->keys) {
      co_await target->typeKey(key);
    }
  } else if (auto* key = std::get_if<KeyCommand>(&action)) {
    if (key->usage) co_await target->key(*key->usage, key->down);
  } else if (auto* button = std::get_if<ButtonCommand>(&action)) {
    co_await target->pressButton(button->side);
  } else if (auto* orientation = std::get_if<OrientationCommand>(&action)) {
    co_await target->setOrientation(orientation->name.value_or(""));
  } else if (auto* appearance = std::get_if<AppearanceCommand>(&action)) {
    co_await target->setAppearance(appearance->dark);
  } else if (auto* reduceMotion = std::get_if<ReduceMotionCommand>(&action)) {
    co_await target->setReduceMotion(reduceMotion->on);
  }
}

}  // namespace

Task<std::string> performCommand(FrontEndCommand command, std::shared_ptr<CommandTarget> target) {
  if (std::holds_alternative<UnknownCommand>(command.action)) co_return unknownReply(command.id, command.word);
  std::exception_ptr failure;
  try {
    co_await run(command.action, target);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) co_return errorReply(command.id, command.word, errorText(failure));
  co_return ackReply(command.id);
}

Task<void> runCommandLoop(std::shared_ptr<LineReader> lines, std::shared_ptr<CommandTarget> target,
                          std::function<void(const std::string&)> reply) {
  while (true) {
    auto line = co_await lines->next();
    if (!line) co_return;
    if (line->tooLong) continue;
    auto command = decodeCommandLine(line->text);
    if (!command) continue;
    auto answer = co_await performCommand(std::move(*command), target);
    reply(answer);
  }
}

}  // namespace vn::frontend
