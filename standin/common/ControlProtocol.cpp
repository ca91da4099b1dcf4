/*
 * Builds and reads the dictionaries that control requests and replies are made of, and sends a
 * single request while the caller waits. makeErrorReply and errorOf are two ends of one path: the
 * first nests the error's fields under one key, the second turns them back into an error object.
 */
#include "standin/common/ControlProtocol.h"

#include <future>

#include "vnp/xpc/Connection.h"

namespace vnsim::control {

std::shared_ptr<vnp::xpc::Dictionary> makeRequest(const std::string& command) {
  auto request = vnp::xpc::Dictionary::create();
  request->set(kCommandKey, vnp::xpc::String::create(command));
  return request;
}

std::shared_ptr<vnp::xpc::Dictionary> makeErrorReply(const vnp::xpc::ObjectRef& request, const std::string& domain,
                                                     std::int64_t code, const std::string& description) {
  auto reply = vnp::xpc::Dictionary::createReply(request);
  // Null when no reply can be made to this request, so callers must test the result.
  if (!reply) return nullptr;
  auto error = vnp::xpc::Dictionary::create();
  error->set(kDomainKey, vnp::xpc::String::create(domain));
  error->set(kCodeKey, vnp::xpc::Int64::create(code));
  error->set(kDescriptionKey, vnp::xpc::String::create(description));
  reply->set(kErrorKey, error);
  return reply;
}

std::string excerpt(const std::string& text) {
  if (text.size() <= kLongestExcerpt) return text;
  // This is the first byte left out. If it continues a UTF-8 sequence, the cut moves back to that
  // sequence's start: a two-byte character at bytes 79 and 80 leaves 79 bytes.
  std::size_t end = kLongestExcerpt;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + "\u2026";
}

vnp::fnd::ErrorRef errorOf(const vnp::xpc::Dictionary& reply) {
  auto error = vnp::xpc::as<vnp::xpc::Dictionary>(reply.value(kErrorKey));
  if (!error) return nullptr;
  vnp::cf::Dict userInfo;
  if (auto description = error->getString(kDescriptionKey)) userInfo[vnp::fnd::kLocalizedDescriptionKey] = *description;
  // Missing fields get defaults, so an incomplete error dictionary still counts as a failure.
  return std::make_shared<const vnp::fnd::Error>(error->getString(kDomainKey).value_or(""),
                                                 error->getInt64(kCodeKey).value_or(0), std::move(userInfo));
}

vnp::xpc::ObjectRef askOnce(const std::string& address, const std::shared_ptr<vnp::xpc::Dictionary>& request,
                            std::chrono::milliseconds limit) {
  auto connection = vnp::xpc::Connection::createFromEndpoint(vnp::xpc::Endpoint(address));
  connection->setEventHandler([](const vnp::xpc::ObjectRef&) {});
  connection->resume();
  // The reply handler shares ownership of the promise, as it may still run after the limit has
  // passed and this function has returned.
  auto answer = std::make_shared<std::promise<vnp::xpc::ObjectRef>>();
  connection->sendWithReply(request, [answer](const vnp::xpc::ObjectRef& reply) { answer->set_value(reply); });
  auto future = answer->get_future();
  vnp::xpc::ObjectRef reply;
  if (future.wait_for(limit) == std::future_status::ready) reply = future.get();
  connection->cancel();
  return reply;
}

}  // namespace vnsim::control
