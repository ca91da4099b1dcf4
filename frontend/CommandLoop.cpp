/*
 * Reads command lines one at a time, decodes each, runs it against the shared target and hands the
 * reply text to a callback. Commands never overlap, because the loop awaits each one before asking
 * for the next line. An ordinary failure becomes an error reply and the loop goes on, while a
 * FrontEndError leaves through both coroutines and ends it without a reply.
 */
#include "frontend/CommandLoop.h"

#include <exception>

#include "VnControlCore/Errors/Error.h"
#include "VnControlCore/Errors/Overloaded.h"
#include "frontend/FrontEndError.h"
#include "frontend/Reply.h"
#include "vnbase/trace/HopTrace.h"

namespace vn::frontend {

namespace {

Task<void> nothing() { co_return; }

// The first failure ends the text: the remaining characters are not sent.
Task<void> type(std::vector<KeyUsage> keys, std::shared_ptr<CommandTarget> target) {
  for (KeyUsage key : keys) co_await target->typeKey(key);
}

// Not a coroutine itself: it passes on the task of the chosen arm. The action is held by
// reference, so the caller must keep it alive until that task finishes, as performCommand does
// with its own copy. A key without a usage does nothing and is still acknowledged.
Task<void> run(const FrontEndCommand::Action& action, const std::shared_ptr<CommandTarget>& target) {
  return std::visit(
      Overloaded{
          [&](const TouchCommand& touch) { return target->touch(touch.x, touch.y, touch.up); },
          [&](const TextCommand& text) { return type(text.keys, target); },
          [&](const KeyCommand& key) { return key.usage ? target->key(*key.usage, key.down) : nothing(); },
          [&](const ButtonCommand& button) { return target->pressButton(button.side); },
          [&](const OrientationCommand& orientation) { return target->setOrientation(orientation.name.value_or("")); },
          [&](const AppearanceCommand& appearance) { return target->setAppearance(appearance.dark); },
          [&](const ReduceMotionCommand& reduceMotion) { return target->setReduceMotion(reduceMotion.on); },
          [](const UnknownCommand&) { return nothing(); },
      },
      action);
}

// A device connection gone for good fails every later command too.
bool endsTheTool(const std::exception_ptr& failure) {
  // Rethrowing is the way to learn the type held by an exception_ptr.
  try {
    std::rethrow_exception(failure);
  } catch (const FrontEndError&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

Task<std::string> performCommand(FrontEndCommand command, std::shared_ptr<CommandTarget> target) {
  // Answered before run, whose empty arm for this alternative would otherwise lead to an
  // acknowledgement.
  if (std::holds_alternative<UnknownCommand>(command.action)) co_return unknownReply(command.id, command.word);
  std::exception_ptr failure;
  try {
    co_await run(command.action, target);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && endsTheTool(failure)) std::rethrow_exception(failure);
  if (failure) co_return errorReply(command.id, command.word, errorText(failure));
  co_return ackReply(command.id);
}

Task<void> runCommandLoop(std::shared_ptr<StdinLines> lines, std::shared_ptr<CommandTarget> target,
                          std::function<void(const std::string&)> reply) {
  while (true) {
    auto line = co_await lines->next();
    if (!line) break;
    vnbase::trace::traceHop(vnbase::trace::Hop::loopLine);
    auto command = decodeCommandLine(*line);
    // A line that decodes to no command gets no reply.
    if (!command) continue;
    auto answer = co_await performCommand(std::move(*command), target);
    vnbase::trace::traceHop(vnbase::trace::Hop::loopAnswer);
    reply(answer);
    vnbase::trace::traceHop(vnbase::trace::Hop::loopReplied);
  }
  // A missing line means either end of input or a failed read; only readFailure tells them apart.
  if (auto failure = lines->readFailure()) throw FrontEndError(FrontEndError::InputUnreadable{*failure});
}

}  // namespace vn::frontend
