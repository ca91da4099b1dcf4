// The stand-in's debug adapter reading its framed messages: long and many header lines, and a
// length that claims more than arrives.
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/outside_bytes/OutsideBytes.h"
#include "standin/common/DapSession.h"

namespace vn::bench::outside {

namespace {

void serveSession(const std::string& input) {
  std::istringstream in(input);
  std::ostringstream out;
  vnsim::DapSession(in, out, [](const std::string&) {}).run();
  built(out.str().size());
}

std::string framed(const std::string& body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

std::vector<Shape> debugAdapterShapes() {
  using Make = std::function<std::string(std::size_t)>;
  // The line is kept by value: the long one lives here only, and inputs are made after this returns.
  const auto header = [](std::string line) {
    return Make([=](std::size_t n) { return repeated(line, n / line.size()) + framed("{}"); });
  };
  const std::string longLine = "X-Filler: " + std::string(1000, 'a') + "\r\n";
  const std::string launch = framed("{\"seq\":1,\"type\":\"request\",\"command\":\"launch\"}");
  return {
      {"DAP headers", kPlain, 100'000, [=](std::size_t n) { return repeated(launch, n / launch.size()); },
       serveSession},
      {"DAP headers", "n bytes of short header lines", 100'000, header("X-Filler: abcdefgh\r\n"), serveSession},
      {"DAP headers", "n bytes of 1 KB header lines", 100'000, header(longLine), serveSession},
      {"DAP headers", "a header claiming 10 n bytes before n", 100'000,
       [](std::size_t n) { return "Content-Length: " + std::to_string(10 * n) + "\r\n\r\n" + std::string(n, 'x'); },
       serveSession},
  };
}

}  // namespace vn::bench::outside
