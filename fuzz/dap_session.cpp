// Feeds arbitrary bytes to the stand-in debug-adapter server as its standard input: every message
// it reads is answered with one framed JSON response, and nothing it reads ends it but a
// disconnect or the end of the input.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz/Amplification.h"
#include "standin/common/DapSession.h"

namespace {

// A message of some twenty bytes gets a framed answer of a hundred or two; the session holds a
// message at a time.
constexpr vn::fuzz::Allowance kAllowance{.held = 64, .built = 16};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vn::fuzz::Amplification bound(size, kAllowance);
  std::istringstream input(std::string(reinterpret_cast<const char*>(data), size));
  std::ostringstream output;
  std::size_t read = 0;
  vnsim::DapSession(input, output, [&read](const std::string& line) {
    if (line.starts_with("message ")) ++read;
  }).run();
  const std::string answers = output.str();
  bound.built(answers.size());
  std::size_t framed = 0;
  for (std::size_t at = answers.find("Content-Length: "); at != std::string::npos;
       at = answers.find("Content-Length: ", at + 1)) {
    ++framed;
  }
  if (framed != read) __builtin_trap();
  return 0;
}
