#include <gtest/gtest.h>

#include "standin/common/MachOStub.h"

namespace {

using vnsim::MachOStub;
using Bytes = std::vector<std::uint8_t>;

void put32BigEndian(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// A universal header of one slice at `offset` of `size` bytes.
Bytes universalHeader(std::uint32_t offset, std::uint32_t size) {
  Bytes out;
  for (const std::uint32_t word : {0xcafebabeu, 1u, 0x0100000cu, 0u, offset, size, 12u}) put32BigEndian(out, word);
  return out;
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

}  // namespace
