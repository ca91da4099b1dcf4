// Text-level helpers shared by the protocol's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "VnControlCore/Text/JSONCoding.h"

namespace vn::testing {

template <class T>
std::string encodeText(const T& value) {
  Bytes bytes = jsonEncoded(value);
  return std::string(bytes.begin(), bytes.end());
}

template <class T>
T decodeText(std::string_view text) {
  return jsonDecoded<T>(jsonBytes(text));
}

// The decoding error a text gives when read as T; fails the test when it reads.
template <class T>
JSONDecodingError decodeFailure(std::string_view text) {
  try {
    (void)decodeText<T>(text);
  } catch (const JSONDecodingError& error) {
    return error;
  }
  ADD_FAILURE() << "decoded without error: " << text;
  return JSONDecodingError(JSONDecodingError::DataCorrupted{"", "none"});
}

// Reads a text as T and writes it again.
template <class T>
std::string canonical(std::string_view text) {
  return encodeText(decodeText<T>(text));
}

}  // namespace vn::testing
