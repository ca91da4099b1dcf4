// The crash log reader's JSON: deep objects, long strings and characters, many keys and frames.
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "VnControlCore/Crashes/CrashLogParser.h"
#include "bench/outside_bytes/OutsideBytes.h"

namespace vn::bench::outside {

namespace {

// Feeds vn::ConcatedJSONCrashLogParser reports that are large in different ways: nesting, string
// length, or the number of keys, objects or frames. Every input is this one-line header followed
// by a body of roughly n bytes, so shapes can be compared with the plain report. parseReport is
// the read for all of them.
const std::string kReportHeader = "{\"app_name\":\"Zeb\",\"bug_type\":\"309\"}\n";

void parseReport(const std::string& text) {
  try {
    const vn::ParsedCrashLog log = vn::ConcatedJSONCrashLogParser().parse(text);
    // Not reached when parse throws: the count then stays at the 0 set by footprint, and the table
    // prints no output size.
    built(log.executablePath.size() + log.identifier.size() + log.processName.size() + log.parentProcessName.size() +
          log.exceptionDescription.size() + log.crashedThreadDescription.size() + log.coalitionName.size());
  } catch (const std::exception&) {
    // A refusal is a read too.
  }
}

std::string plainReport(std::size_t n) {
  std::string body =
      "{\"procName\":\"Zeb\",\"usedImages\":[{\"name\":\"Zeb\"}],\"threads\":[{\"triggered\":true,\"frames\":[";
  // A frame with its comma is 30 bytes, so n = 20,000 gives 625 frames in about 18,750 bytes.
  for (std::size_t i = 0; i < n / 32; ++i)
    body += std::string(i == 0 ? "" : ",") + "{\"imageIndex\":0,\"symbol\":\"f\"}";
  return kReportHeader + body + "]}]}";
}

// Every frame names the one image, whose name is one character of n/2 bytes.
std::string framesNamingOneLongImage(std::size_t n) {
  // The mark takes two bytes and a frame with its comma three, so name and frames get about n/2
  // bytes each: 5,000 marks and 3,333 repeated frames at n = 20,000. A copy of the name per frame
  // would add up to about n * n / 12 bytes.
  const std::string body = "{\"usedImages\":[{\"name\":\"e" + repeated("\xCC\x81", n / 4) +
                           "\"}],\"threads\":[{\"triggered\":true,\"frames\":[{}" + repeated(",{}", n / 6) + "]}]}";
  return kReportHeader + body;
}

}  // namespace

std::vector<Shape> crashLogShapes() {
  using Make = std::function<std::string(std::size_t)>;
  const auto report = [](std::string_view piece, std::string_view before, std::string_view after) {
    return Make([=](std::size_t n) {
      return kReportHeader + std::string(before) + repeated(piece, n / piece.size()) + std::string(after);
    });
  };
  return {
      {"crash log JSON", kPlain, 20'000, plainReport, parseReport},
      {"crash log JSON", "objects nested n/5 deep", 20'000,
       [](std::size_t n) { return kReportHeader + repeated("{\"a\":", n / 5) + "1" + std::string(n / 5, '}'); },
       parseReport},
      {"crash log JSON", "a string of n bytes", 20'000, report("x", "{\"procName\":\"", "\"}"), parseReport},
      {"crash log JSON", "one character of n bytes", 20'000, report("\xCC\x81", "{\"procName\":\"e", "\"}"),
       parseReport},
      {"crash log JSON", "n/8 keys", 20'000,
       [](std::size_t n) {
         std::string body = "{";
         // Keys are distinct and lengthen with their digits, so the 10N input is about 11 times
         // the N one.
         for (std::size_t i = 0; i < n / 8; ++i) body += "\"k" + std::to_string(i) + "\":1,";
         // The last key follows the loop's trailing comma, which keeps the object valid JSON.
         return kReportHeader + body + "\"z\":1}";
       },
       parseReport},
      {"crash log JSON", "n/7 objects", 20'000, report("{\"a\":1}", "", ""), parseReport},
      {"crash log JSON", "n/6 frames naming one n/2-byte image", 20'000, framesNamingOneLongImage, parseReport},
      {"crash log JSON", "n/3 empty frames", 20'000,
       [](std::size_t n) { return kReportHeader + "{\"threads\":[{\"frames\":[{}" + repeated(",{}", n / 3) + "]}]}"; },
       parseReport},
  };
}

}  // namespace vn::bench::outside
