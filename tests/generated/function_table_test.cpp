// Guest function table: the dense index and binary search agree everywhere.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "runtime/generated/function_table.h"

namespace {

// 256 distinct host functions, so a wrong row shows up as a wrong pointer.
volatile int g_sink;
template <int N>
void entry() {
  // Each instantiation stores a different number, so a linker that folds identical functions
  // cannot give two of them one address.
  g_sink = N;
}
template <int... N>
constexpr std::array<title_host_function, sizeof...(N)> make_entries(std::integer_sequence<int, N...>) {
  return {entry<N>...};
}
const auto kEntries = make_entries(std::make_integer_sequence<int, 256>{});

// A row set shaped like a title build's: ascending entries with gaps of
// 1..600 bytes from 0x11000 on.
std::vector<title_function_row> make_rows() {
  // The fixed seed gives the same rows on each run, so a failure can be repeated.
  std::mt19937 random(1234);
  std::uniform_int_distribution<uint32_t> gap(1, 600);
  std::vector<title_function_row> rows;
  uint32_t at = 0x11000;
  for (uint32_t i = 0; i < 4000; ++i) {
    // Functions repeat every 256 rows, so rows 0 and 256 both hold entry<0>, while neighbouring
    // rows always differ.
    rows.push_back({at, kEntries[i % kEntries.size()]});
    // A gap of at least 1 keeps the entries strictly ascending, which the bind requires.
    at += gap(random);
  }
  return rows;
}

const std::vector<title_function_row>& rows() {
  static const std::vector<title_function_row> r = make_rows();
  return r;
}

// Has to run before the index is built: after that the bind returns 0 for valid rows too, and
// these checks would prove nothing.
TEST(FunctionTable, RefusesRowsThatAreNotStrictlyAscending) {
  const title_function_row unsorted[] = {{0x2000, kEntries[0]}, {0x1000, kEntries[1]}};
  const title_function_row duplicate[] = {{0x2000, kEntries[0]}, {0x2000, kEntries[1]}};
  EXPECT_EQ(title_function_table_bind(unsorted, 2), 0);
  EXPECT_EQ(title_function_table_bind(duplicate, 2), 0);
  EXPECT_EQ(title_function_table_bind(nullptr, 0), 0);
}

TEST(FunctionTable, BothLookupPathsGiveTheSameAnswerForEveryAddress) {
  const auto& r = rows();
  ASSERT_EQ(title_function_table_bind(r.data(), r.size()), 1);
  EXPECT_EQ(title_function_count(), r.size());
  std::map<uint32_t, title_host_function> oracle;
  for (const auto& row : r) oracle[row.guest_address] = row.function;
  const uint32_t low = r.front().guest_address, high = r.back().guest_address;

  // Before the index: binary search only.
  EXPECT_EQ(title_function_table_bytes(), 0u);
  // The margin of 64 covers misses on both sides; low is 0x11000, so low - 64 is 0x10FC0 and
  // cannot wrap.
  for (uint32_t a = low - 64; a <= high + 64; ++a) {
    const auto it = oracle.find(a);
    const title_host_function want = it == oracle.end() ? nullptr : it->second;
    ASSERT_EQ(title_function_lookup(a), want) << std::hex << a;
  }

  ASSERT_EQ(title_function_table_build(), 1);
  // One pointer per byte address, both ends included: entries from 0x11000 to 0x11258 would take
  // 0x259 slots.
  EXPECT_EQ(title_function_table_bytes(), size_t(high - low + 1) * sizeof(void*));
  const title_host_function* index = title_function_index;
  EXPECT_EQ(title_function_table_build(), 1) << "a second build keeps the first index";
  EXPECT_EQ(title_function_index, index);

  // The map checked the answers before the build, so the search can now serve as the reference for
  // the index.
  for (uint32_t a = low - 64; a <= high + 64; ++a)
    ASSERT_EQ(title_function_lookup(a), title_function_search(a)) << std::hex << a;
  // The bounds and their neighbours, and addresses far outside.
  EXPECT_EQ(title_function_lookup(low), r.front().function);
  EXPECT_EQ(title_function_lookup(high), r.back().function);
  EXPECT_EQ(title_function_lookup(low - 1), nullptr);
  EXPECT_EQ(title_function_lookup(high + 1), nullptr);
  // A gap may be 1, so low + 1 can be an entry itself; count comes first because operator[] would
  // insert a missing key.
  EXPECT_EQ(title_function_lookup(low + 1), oracle.count(low + 1) ? oracle[low + 1] : nullptr);
  for (uint32_t a : {0u, 0xFFFFFFFFu, 0x80000000u, 0xFE000000u}) EXPECT_EQ(title_function_lookup(a), nullptr);
  EXPECT_EQ(title_function_table_bind(r.data(), r.size()), 0) << "rows cannot change once indexed";
}

}  // namespace
