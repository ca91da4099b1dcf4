/*
 * Feeds hand-built argument areas to parseProcessArguments and checks the path, arguments and
 * environment it splits out, then checks the texts of ProcessFetcherError. area builds the bytes
 * and parse passes them on with the fixed pid 7, which is why 7 appears in the description. An
 * empty optional means the area was refused.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "VnControlCore/Processes/ProcessFetcher.h"
#include "VnControlCore/Subprocess/SubprocessError.h"

namespace {

// An argument area as the kernel lays it out: count, path, padding, then zero-terminated strings.
std::string area(std::int32_t count, const std::string& path, const std::vector<std::string>& strings) {
  std::string bytes(sizeof count, '\0');
  std::memcpy(bytes.data(), &count, sizeof count);
  // The first zero ends the path and the other two are padding, which must not be taken for empty
  // arguments.
  bytes += path + std::string(3, '\0');
  for (const auto& string : strings) {
    bytes += string;
    bytes.push_back('\0');
  }
  return bytes;
}

std::optional<vn::RunningProcessInfo> parse(const std::string& bytes) {
  return vn::parseProcessArguments(7, bytes.data(), bytes.size());
}

TEST(ProcessArgumentsTests, ReadsPathArgumentsAndEnvironment) {
  // The count of 2 claims "tool" and "-x"; the entries after them are environment. The empty
  // string ends it, so executable_path is left out.
  auto info = parse(area(2, "/bin/tool", {"tool", "-x", "A=1", "B=b=c", "C=3", "", "executable_path=/bin/tool"}));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->launchPath, "/bin/tool");
  EXPECT_EQ(info->arguments, (std::vector<std::string>{"tool", "-x"}));
  // A value holding "=" keeps it and does not end the environment.
  EXPECT_EQ(info->environment, (std::map<std::string, std::string>{{"A", "1"}, {"B", "b=c"}, {"C", "3"}}));
  EXPECT_EQ(info->processName(), "tool");
  EXPECT_EQ(info->description(), "Process tool | PID 7");
}

TEST(ProcessArgumentsTests, SurplusStringsStartTheEnvironmentAndAnEntryWithoutEqualsEndsIt) {
  // The count of 1 claims only "tool", so "extra=1" is already environment. NOEQUALS stops the
  // reading, and LATER=2 is not reached.
  auto info = parse(area(1, "/bin/tool", {"tool", "extra=1", "NOEQUALS", "LATER=2"}));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->arguments, std::vector<std::string>{"tool"});
  EXPECT_EQ(info->environment, (std::map<std::string, std::string>{{"extra", "1"}}));
}

TEST(ProcessArgumentsTests, RefusesAreasWithoutArguments) {
  // The explicit length keeps the zero bytes, which would otherwise end the literal. The area
  // holds a count and nothing else.
  EXPECT_FALSE(parse(std::string("\1\0\0\0", 4)));
  EXPECT_FALSE(parse(area(0, "/bin/tool", {"tool"})));
  EXPECT_FALSE(parse(area(-1, "/bin/tool", {"tool"})));
  // Cut short: what is there is read, an unterminated last string included.
  auto cut = area(3, "/bin/tool", {"tool", "abc"});
  // Removes the last terminator, so a count of 3 meets two strings, the second running to the end
  // of the buffer.
  cut.pop_back();
  auto info = parse(cut);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->arguments, (std::vector<std::string>{"tool", "abc"}));
}

TEST(ProcessArgumentsTests, ReplacesInvalidUtf8) {
  // 0xff never occurs in UTF-8 and 0xc3 lacks its second byte; each becomes U+FFFD, the bytes EF
  // BF BD.
  auto info = parse(area(1, "/bin/t\xff", {"t\xc3"}));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->launchPath, "/bin/t\xEF\xBF\xBD");
  EXPECT_EQ(info->arguments, std::vector<std::string>{"t\xEF\xBF\xBD"});
}

TEST(ProcessFetcherErrorTests, RendersItsCases) {
  EXPECT_EQ(vn::ProcessFetcherError(vn::ProcessFetcherError::ProcessInfoUnavailable{99999}).description(),
            "Failed fetching process info for (pid 99999)");
  auto launch =
      std::make_exception_ptr(vn::SubprocessError(vn::SubprocessError::LaunchFailed{"/usr/bin/sample", ENOENT}));
  auto failed = vn::ProcessFetcherError(vn::ProcessFetcherError::StackshotFailed{5, launch});
  EXPECT_EQ(
      failed.description(),
      "Failed to obtain a stack sample of process 5: Failed to launch /usr/bin/sample: No such file or directory");
  // Exception pointers are equal only when they refer to the same exception object, so the cause
  // is kept, not rebuilt.
  EXPECT_EQ(failed.underlying(), launch);
}

}  // namespace
