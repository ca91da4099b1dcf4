// The stubs' bytes (a thin stub in full, and a universal one as a header over thin slices on 4 KiB
// boundaries, each slice with a UUID of its own), and what the reader makes of any file.
#include <gtest/gtest.h>

#include "standin/common/MachOStub.h"
#include "vnbase/bytes/ByteWriter.h"

namespace {

using vnsim::MachOStub;
using Bytes = std::vector<std::uint8_t>;

// A universal header of one slice at `offset` of `size` bytes.
Bytes universalHeader(std::uint32_t offset, std::uint32_t size) {
  vnbase::ByteWriter out;
  for (const std::uint32_t word : {0xcafebabeu, 1u, 0x0100000cu, 0u, offset, size, 12u}) out.bigEndian32(word);
  return out.take();
}

TEST(MachOStub, NamesItsTargetThinOrUniversalAndNothingInAnyOtherFile) {
  const Bytes thin = MachOStub::make("bin/tool", "tool");
  const Bytes universal = MachOStub::make("bin/tool", "tool", {"x86_64", "arm64"});
  // An app may write any bytes over its installed binary; none may keep the reader going.
  Bytes itself = universalHeader(0, 28);
  Bytes nested = universalHeader(28, static_cast<std::uint32_t>(universal.size()));
  nested.insert(nested.end(), universal.begin(), universal.end());
  Bytes pastTheEnd = universalHeader(4096, 1 << 20);
  pastTheEnd.resize(8192);
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<std::string> target;
  };
  const Case cases[] = {
      {"a thin stub", thin, "bin/tool"},
      {"a universal stub", universal, "bin/tool"},
      {"a universal header whose slice is the file itself", itself, std::nullopt},
      {"a universal file inside a universal file", nested, std::nullopt},
      {"a slice past the end", pastTheEnd, std::nullopt},
      {"a stub cut short", Bytes(thin.begin(), thin.end() - 4), std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(MachOStub::targetOf(test.bytes), test.target);
  }
}

Bytes bytesOfHex(std::string_view hex) {
  Bytes bytes;
  for (std::size_t at = 0; at + 1 < hex.size(); at += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(at, 2)), nullptr, 16)));
  }
  return bytes;
}

TEST(MachOStub, WritesTheThinAndUniversalFormsByteForByte) {
  EXPECT_EQ(MachOStub::make("bin/tool", "tool"),
            bytesOfHex("cffaedfe07000001030000000200000002000000400000000000000000000000"                  // header
                       "1b00000018000000c752a238eff0532fbea0965e829f932d"                                  // LC_UUID
                       "3100000028000000766e73696d2d6578656300000000000060000000000000001300000000000000"  // LC_NOTE
                       "766e73696d2d657865633a62696e2f746f6f6c"));  // "vnsim-exec:bin/tool"

  const Bytes universal = MachOStub::make("bin/tool", "tool", {"x86_64", "arm64"});
  ASSERT_EQ(universal.size(), 8192u + 115u);
  EXPECT_EQ(Bytes(universal.begin(), universal.begin() + 48),
            bytesOfHex("cafebabe00000002"
                       "010000070000000300001000000000730000000c"     // x86_64 at 4096
                       "0100000c0000000000002000000000730000000c"));  // arm64 at 8192
  EXPECT_EQ(Bytes(universal.begin() + 48, universal.begin() + 4096), Bytes(4096 - 48, 0));
  EXPECT_EQ(Bytes(universal.begin() + 4096, universal.begin() + 4096 + 115),
            MachOStub::make("bin/tool", "tool.x86_64"));
  EXPECT_EQ(Bytes(universal.begin() + 4096 + 115, universal.begin() + 8192), Bytes(4096 - 115, 0));
  EXPECT_EQ(Bytes(universal.begin() + 8192, universal.end()), MachOStub::make("bin/tool", "tool.arm64", {"arm64"}));
}

}  // namespace
