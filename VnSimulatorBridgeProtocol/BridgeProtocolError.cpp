/*
 * Turns a protocol error into one English sentence, chosen by the variant's active case.
 */
#include "VnSimulatorBridgeProtocol/BridgeProtocolError.h"

#include <string>

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

std::string BridgeProtocolErrorCases::describe(const Case& errorCase) {
  using E = BridgeProtocolError;
  // There is no catch-all handler, so a case added to the variant without a text here fails to
  // compile.
  return std::visit(Overloaded{
                        [](const E::UnsupportedVersion& c) {
                          return "The guest protocol version " + std::to_string(c.version) + " is not supported.";
                        },
                        [](const E::InvalidJSONValue&) { return std::string("The value cannot be written as JSON."); },
                        [](const E::MismatchedResponse&) {
                          return std::string("The guest's reply does not answer the request sent.");
                        },
                        [](const E::ArgumentTooLong& c) {
                          // The limit counts the terminating zero, so the text names one byte
                          // less: a limit of 131072 is reported as 131071 bytes.
                          return "The guest request is " + std::to_string(c.length) +
                                 " bytes of JSON, too long for one command-line argument (the limit is " +
                                 std::to_string(c.limit - 1) + " bytes).";
                        },
                    },
                    errorCase);
}

}  // namespace vn
