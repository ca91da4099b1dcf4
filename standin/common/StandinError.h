// Errors of the simulated platform: the simulator framework's own domain, with a description.
#pragma once

#include <cstdint>
#include <string>

#include "vnp/fnd/Error.h"
#include "vnp/posix/File.h"

namespace vnsim {

// Code of failures that have no code of their own.
inline constexpr std::int64_t kSimErrorGeneric = 1;

// An error of the simulator framework's domain whose localized description is the text.
vnp::fnd::ErrorRef makeError(const std::string& description, std::int64_t code = kSimErrorGeneric);

// The same, with the text of an errno value appended (": <strerror>").
vnp::fnd::ErrorRef makeErrnoError(const std::string& description, int errorNumber);

// The same, with why a file was refused or could not be read appended.
vnp::fnd::ErrorRef makeFileError(const std::string& description, const vnp::posix::FileFailure& failure);

}  // namespace vnsim
