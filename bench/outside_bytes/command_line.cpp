// The streaming tool's JSON command lines: long numbers and deep arrays.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/outside_bytes/OutsideBytes.h"
#include "frontend/FrontEndCommand.h"

namespace vn::bench::outside {

// Builds five JSON texts for one decoder, vn::frontend::decodeCommandLine: a long plain string as
// the reference, three long numbers and a deeply nested array. Each text is made from n only when
// the harness first times its shape, so the table returned here holds just small closures.
std::vector<Shape> commandLineShapes() {
  using Make = std::function<std::string(std::size_t)>;
  const auto command = [](std::string_view before, char digit, std::string_view after) {
    // The two views are captured as views and read after this function has returned, which works
    // because every call below passes literals; a local string passed here would dangle.
    return Make([=](std::size_t n) { return std::string(before) + std::string(n, digit) + std::string(after); });
  };
  return {
      {"JSON command line", kPlain, 10'000, command("{\"id\":1,\"c\":\"text\",\"t\":\"", 'a', "\"}"),
       vn::frontend::decodeCommandLine},
      {"JSON command line", "0.<n zeros>1e999999999", 10'000,
       command("{\"id\":0.", '0', "1e999999999,\"c\":\"touch\",\"x\":1,\"y\":1}"), vn::frontend::decodeCommandLine},
      {"JSON command line", "n zeros, each a literal", 10'000, command("{\"id\":", '0', ",\"c\":\"touch\"}"),
       vn::frontend::decodeCommandLine},
      {"JSON command line", "an integer of n digits", 10'000, command("{\"id\":", '7', ",\"c\":\"touch\"}"),
       vn::frontend::decodeCommandLine},
      {"JSON command line", "arrays nested n/2 deep", 10'000,
       [](std::size_t n) {
         return "{\"id\":1,\"c\":\"touch\",\"x\":" + std::string(n / 2, '[') + std::string(n / 2, ']') + "}";
       },
       vn::frontend::decodeCommandLine},
  };
}

}  // namespace vn::bench::outside
