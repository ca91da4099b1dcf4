/*
 * Turns each kind of JSON reading failure into one sentence, with the parser's reason or the depth
 * limit filled in where the case carries it.
 */
#include "VnControlCore/Text/JSONReadError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

std::string JSONReadErrorCases::describe(const Case& value) {
  return std::visit(Overloaded{
                        [](const JSONReadError::Malformed& c) { return "The text is not JSON: " + c.reason; },
                        [](const JSONReadError::NestedTooDeeply& c) {
                          return "The JSON nests deeper than " + std::to_string(c.limit) + " levels";
                        },
                        [](const JSONReadError::NotAContainer&) {
                          // Made a std::string because std::visit needs the same return type from
                          // each handler.
                          return std::string("The JSON holds neither an object nor an array at its top level");
                        },
                    },
                    value);
}

}  // namespace vn
