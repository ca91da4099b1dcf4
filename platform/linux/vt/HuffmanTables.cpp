#include "HuffmanTables.h"

// jpeglib.h needs FILE and size_t declared before it.
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <limits>
#include <vector>

namespace vnp::vt {

namespace {

constexpr int kLongestCode = 16;

// The symbols of baseline 8-bit images: DC differences of 0 to 11 bits; for AC, runs of 0 to 15
// zeros before a value of 1 to 10 bits, the end of a block (0x00) and sixteen zeros (0xF0).
std::vector<int> dcSymbols() {
  std::vector<int> symbols;
  for (int size = 0; size <= 11; ++size) symbols.push_back(size);
  return symbols;
}

std::vector<int> acSymbols() {
  std::vector<int> symbols{0x00, 0xF0};
  for (int run = 0; run < 16; ++run) {
    for (int size = 1; size <= 10; ++size) symbols.push_back(run << 4 | size);
  }
  return symbols;
}

// Weights that give back the table's own code lengths, and the least weight to every other symbol
// of the kind: those get the longest codes and shorten the others' barely.
std::array<std::int64_t, 256> weightsOf(const JHUFF_TBL& table, const std::vector<int>& symbols) {
  std::array<std::int64_t, 256> weights{};
  for (int symbol : symbols) weights[symbol] = 1;
  int next = 0;
  for (int length = 1; length <= kLongestCode; ++length) {
    for (int count = 0; count < table.bits[length]; ++count) {
      weights[table.huffval[next++]] = std::int64_t{1} << (2 * kLongestCode - length);
    }
  }
  return weights;
}

// The optimal code of at most 16 bits for the weights (a symbol of weight 0 gets none), built as the
// JPEG standard builds its optimal tables: one code of all ones stays unused.
void build(const std::array<std::int64_t, 256>& weights, std::uint8_t* bits, std::uint8_t* values) {
  constexpr int kReserved = 256;
  std::array<std::int64_t, 257> frequency{};
  std::copy(weights.begin(), weights.end(), frequency.begin());
  frequency[kReserved] = 1;
  std::array<int, 257> codeSize{};
  std::array<int, 257> others;
  others.fill(-1);
  // Merge the two least frequent trees until one is left; ties go to the larger symbol, so the
  // reserved one ends up with a longest code.
  for (;;) {
    int least = -1;
    int second = -1;
    std::int64_t leastFrequency = std::numeric_limits<std::int64_t>::max();
    std::int64_t secondFrequency = leastFrequency;
    for (int symbol = 0; symbol <= kReserved; ++symbol) {
      const std::int64_t f = frequency[symbol];
      if (f == 0) continue;
      if (f <= leastFrequency) {
        second = least;
        secondFrequency = leastFrequency;
        least = symbol;
        leastFrequency = f;
      } else if (f <= secondFrequency) {
        second = symbol;
        secondFrequency = f;
      }
    }
    if (second < 0) break;
    frequency[least] += frequency[second];
    frequency[second] = 0;
    for (int member = least;; member = others[member]) {
      ++codeSize[member];
      if (others[member] < 0) {
        others[member] = second;
        break;
      }
    }
    for (int member = second; member >= 0; member = others[member]) ++codeSize[member];
  }
  std::array<int, 258> counts{};
  for (int size : codeSize) {
    if (size > 0) ++counts[size];
  }
  // Codes longer than 16 bits: a pair of the longest gives its prefix to one of them and the other
  // joins a shorter code that becomes two.
  for (int length = static_cast<int>(counts.size()) - 1; length > kLongestCode; --length) {
    while (counts[length] > 0) {
      int shorter = length - 2;
      while (counts[shorter] == 0) --shorter;
      counts[length] -= 2;
      ++counts[length - 1];
      counts[shorter + 1] += 2;
      --counts[shorter];
    }
  }
  int longest = kLongestCode;
  while (counts[longest] == 0) --longest;
  --counts[longest];
  for (int length = 1; length <= kLongestCode; ++length) bits[length] = static_cast<std::uint8_t>(counts[length]);
  int next = 0;
  for (int size = 1; size < static_cast<int>(counts.size()); ++size) {
    for (int symbol = 0; symbol < kReserved; ++symbol) {
      if (codeSize[symbol] == size) values[next++] = static_cast<std::uint8_t>(symbol);
    }
  }
}

void copyInto(const std::array<std::uint8_t, 17>& bits, const std::array<std::uint8_t, 256>& values, JHUFF_TBL* table) {
  std::copy(bits.begin(), bits.end(), table->bits);
  std::copy(values.begin(), values.end(), table->huffval);
  table->sent_table = FALSE;
}

}  // namespace

HuffmanTables HuffmanTables::learnedFrom(const jpeg_compress_struct& info) {
  static const std::vector<int> dc = dcSymbols();
  static const std::vector<int> ac = acSymbols();
  HuffmanTables tables;
  for (std::size_t index = 0; index < 2; ++index) {
    build(weightsOf(*info.dc_huff_tbl_ptrs[index], dc), tables.dc_[index].bits.data(), tables.dc_[index].values.data());
    build(weightsOf(*info.ac_huff_tbl_ptrs[index], ac), tables.ac_[index].bits.data(), tables.ac_[index].values.data());
  }
  return tables;
}

void HuffmanTables::applyTo(jpeg_compress_struct& info) const {
  for (std::size_t index = 0; index < 2; ++index) {
    copyInto(dc_[index].bits, dc_[index].values, info.dc_huff_tbl_ptrs[index]);
    copyInto(ac_[index].bits, ac_[index].values, info.ac_huff_tbl_ptrs[index]);
  }
}

}  // namespace vnp::vt
