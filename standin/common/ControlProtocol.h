// The messages of a booted device's control and test-control services. A request is an XPC
// dictionary naming a "command" and its arguments; its reply carries the result, or an "error"
// dictionary {"domain", "code", "description"} when the command failed.
//
//   control       lookup <service>            -> "address": the endpoint address of the service
//   testcontrol   <command> "arguments": [text...] -> "output": text, when the command has any
//                 (the commands are listed by `vnsim ctl` and the test-control service)
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "vnp/fnd/Error.h"
#include "vnp/xpc/Object.h"

namespace vnsim::control {

inline constexpr const char* kControlService = "control";
inline constexpr const char* kTestControlService = "testcontrol";

inline constexpr const char* kCommandKey = "command";
inline constexpr const char* kServiceKey = "service";
inline constexpr const char* kAddressKey = "address";
inline constexpr const char* kArgumentsKey = "arguments";
inline constexpr const char* kOutputKey = "output";
inline constexpr const char* kDomainKey = "domain";
inline constexpr const char* kCodeKey = "code";
inline constexpr const char* kErrorKey = "error";
inline constexpr const char* kDescriptionKey = "description";

inline constexpr const char* kLookupCommand = "lookup";

// A request for a command.
std::shared_ptr<vnp::xpc::Dictionary> makeRequest(const std::string& command);

// The reply to a request that carries an error.
std::shared_ptr<vnp::xpc::Dictionary> makeErrorReply(const vnp::xpc::ObjectRef& request, const std::string& domain,
                                                     std::int64_t code, const std::string& description);

// The error a reply carries, or null when it carries none.
vnp::fnd::ErrorRef errorOf(const vnp::xpc::Dictionary& reply);

}  // namespace vnsim::control
