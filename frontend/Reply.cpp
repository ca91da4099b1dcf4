/*
 * Builds each answer as a single string with no line feed, the decimal id always second, so a
 * reply can be matched to its command.
 */
#include "frontend/Reply.h"

namespace vn::frontend {

std::string ackReply(std::int64_t id) { return "ack " + std::to_string(id); }

std::string errorReply(std::int64_t id, std::string_view word, std::string_view errorText) {
  return "error " + std::to_string(id) + " " + std::string(word) + ": " + std::string(errorText);
}

std::string unknownReply(std::int64_t id, std::string_view word) {
  return "error " + std::to_string(id) + " unknown " + std::string(word);
}

}  // namespace vn::frontend
