/*
 * Checks two lookups: usage turns one typed character into a key number and a shift flag, and
 * namedKeyUsage turns a key's name into a number; both give nothing for the inputs here that have
 * no key.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/KeyUsage.h"

namespace {

using vn::frontend::KeyUsage;

TEST(KeyUsageTests, USKeyboardCharacters) {
  struct Case {
    // A string, since one visible character may take several bytes, as "e" with a combining accent
    // does; two characters such as "ab" give nothing.
    std::string character;
    std::optional<KeyUsage> key;
  };
  // Letters run from a = 4 to z = 4 + 25 = 29, digits from 1 = 30 to 9 = 38, with 0 after them at
  // 39. A shifted character shares the number of its key, as "!" does with 1.
  std::vector<Case> cases = {
      {"a", KeyUsage{4, false}},   {"z", KeyUsage{29, false}},  {"A", KeyUsage{4, true}},
      {"Z", KeyUsage{29, true}},   {"1", KeyUsage{30, false}},  {"9", KeyUsage{38, false}},
      {"0", KeyUsage{39, false}},  {"!", KeyUsage{30, true}},   {"(", KeyUsage{38, true}},
      {")", KeyUsage{39, true}},   {"\n", KeyUsage{40, false}}, {"\t", KeyUsage{43, false}},
      {" ", KeyUsage{44, false}},  {"-", KeyUsage{45, false}},  {"_", KeyUsage{45, true}},
      {"+", KeyUsage{46, true}},   {"{", KeyUsage{47, true}},   {"]", KeyUsage{48, false}},
      {"\\", KeyUsage{49, false}}, {"|", KeyUsage{49, true}},   {";", KeyUsage{51, false}},
      {":", KeyUsage{51, true}},   {"'", KeyUsage{52, false}},  {"\"", KeyUsage{52, true}},
      {"`", KeyUsage{53, false}},  {"~", KeyUsage{53, true}},   {"<", KeyUsage{54, true}},
      {".", KeyUsage{55, false}},  {"?", KeyUsage{56, true}},   {"\r", std::nullopt},
      {"\r\n", std::nullopt},      {"e\xCC\x81", std::nullopt}, {"\xC3\xA9", std::nullopt},
      {"", std::nullopt},          {"ab", std::nullopt},        {std::string(1, '\0'), std::nullopt},
      {"\x7F", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(vn::frontend::usage(c.character), c.key) << c.character;
}

TEST(KeyUsageTests, NamedKeysMatchExactly) {
  // Case and trailing spaces count: "enter" and "Enter " give nothing.
  std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
      {"Enter", 40},      {"Escape", 41},          {"Backspace", 42},    {"Tab", 43},        {"Delete", 76},
      {"ArrowRight", 79}, {"ArrowLeft", 80},       {"ArrowDown", 81},    {"ArrowUp", 82},    {"Home", 74},
      {"End", 77},        {"enter", std::nullopt}, {"F1", std::nullopt}, {"", std::nullopt}, {"Enter ", std::nullopt}};
  for (const auto& [name, usage] : cases) EXPECT_EQ(vn::frontend::namedKeyUsage(name), usage) << name;
}

}  // namespace
