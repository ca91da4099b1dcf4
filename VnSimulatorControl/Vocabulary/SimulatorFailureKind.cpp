/*
 * Sorts errors into failure kinds. The exception_ptr overload unwraps the error and passes it to
 * the reference overload, which asks the error itself if it can classify itself; whatever cannot
 * counts as failed.
 */
#include "VnSimulatorControl/Vocabulary/SimulatorFailureKind.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

SimulatorFailureClassifying::~SimulatorFailureClassifying() = default;

SimulatorFailureKind SimulatorFailureKind::of(const std::exception& error) {
  // A cross-cast: an error type takes part by inheriting publicly from both std::exception and the
  // classifying interface, which are otherwise unrelated.
  const auto* classifying = dynamic_cast<const SimulatorFailureClassifying*>(&error);
  if (!classifying) return failed();
  auto kind = classifying->failureKind();
  if (const auto* unsupported = std::get_if<Unsupported>(&kind.value_);
      unsupported && unsupported->capability.empty()) {
    return failed();
  }
  return kind;
}

SimulatorFailureKind SimulatorFailureKind::of(const std::exception_ptr& error) {
  // std::rethrow_exception requires a non-null pointer, so null is answered first.
  if (!error) return failed();
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    return of(caught);
  } catch (...) {
    // Something thrown that is not a std::exception cannot be asked for its kind.
    return failed();
  }
}

std::string SimulatorFailureKind::description() const {
  return std::visit(Overloaded{
                        [](const Unsupported& c) { return "unsupported(" + c.capability + ")"; },
                        [](const NotReady&) { return std::string("notReady"); },
                        [](const Failed&) { return std::string("failed"); },
                    },
                    value_);
}

}  // namespace vn
