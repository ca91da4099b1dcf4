#include "VnControlCore/Errors/Error.h"

#include <asio/error.hpp>
#include <system_error>

#include "vnp/fnd/Error.h"

namespace vn {

namespace {

constexpr const char* kCancelledText = "The operation was cancelled.";
constexpr const char* kUnknownText = "An unknown error occurred.";

}  // namespace

Error::Error(std::string sentence, std::exception_ptr underlying)
    : Error(WholeSentence{}, withUnderlyingError(sentence, underlying), underlying) {}

Error::Error(WholeSentence, std::string description, std::exception_ptr underlying)
    : description_(std::move(description)), underlying_(std::move(underlying)) {}

Error::~Error() = default;

std::string errorText(const std::exception& error) {
  if (const auto* own = dynamic_cast<const Error*>(&error)) return own->description();
  if (const auto* platform = dynamic_cast<const vnp::fnd::Error*>(&error)) {
    // The platform keeps the reason behind a refusal (a damaged property list's fault, say) apart
    // from its description; it is shown as an underlying error is.
    const auto reason = vnp::cf::valueFor<std::string>(platform->userInfo(), vnp::fnd::kDebugDescriptionKey);
    return reason && !reason->empty() ? platform->description() + ": " + *reason : platform->description();
  }
  // The async runtime reports cancellation as an aborted operation; its system text reads poorly.
  if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
    if (system->code() == asio::error::operation_aborted) return kCancelledText;
  }
  return error.what();
}

std::string errorText(const std::exception_ptr& error) {
  if (!error) return kUnknownText;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& exception) {
    return errorText(exception);
  } catch (...) {
    return kUnknownText;
  }
}

std::string withUnderlyingError(std::string_view sentence, const std::exception_ptr& underlying) {
  if (!underlying) return std::string(sentence);
  return std::string(sentence) + ": " + errorText(underlying);
}

std::string withUnderlyingError(std::string_view sentence, const std::exception& underlying) {
  return std::string(sentence) + ": " + errorText(underlying);
}

}  // namespace vn
