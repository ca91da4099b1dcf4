// The frameworks' native exception: what their code raises instead of returning an error.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "vnp/cf/Value.h"

namespace vnp::objc {

// Carries up to four optional details of an error from the throw to its handler; they are given at
// construction and read through const accessors, with no setters.
class Exception : public std::exception {
 public:
  Exception(std::optional<std::string> name, std::optional<std::string> reason,
            std::optional<cf::Dict> userInfo = std::nullopt,
            std::optional<std::vector<std::string>> callStackSymbols = std::nullopt);
  // Defined out of line so that it serves as the key function: inlining it would let each library
  // emit its own type information, and a catch in one might then miss a throw from another.
  ~Exception() override;

  // These accessors return references into the exception, so copy what must outlive the handler;
  // an absent value differs from an empty one.
  const std::optional<std::string>& name() const { return name_; }
  const std::optional<std::string>& reason() const { return reason_; }
  const std::optional<cf::Dict>& userInfo() const { return userInfo_; }
  const std::optional<std::vector<std::string>>& callStackSymbols() const { return callStackSymbols_; }
  const char* what() const noexcept override;

 private:
  std::optional<std::string> name_;
  std::optional<std::string> reason_;
  std::optional<cf::Dict> userInfo_;
  std::optional<std::vector<std::string>> callStackSymbols_;
};

}  // namespace vnp::objc
