// The register-entry table: looked up by the same guest addresses as the function
// rows, over the same dense range, null wherever a function has no register entry.
#include <gtest/gtest.h>

#include <cstdint>

#include "runtime/generated/function_table.h"

namespace {

volatile int g_sink;
template <int N>
void entry() {
  g_sink = N;
}

const title_function_row kRows[] = {{0x11000, entry<0>}, {0x11040, entry<1>}, {0x11100, entry<2>}, {0x12000, entry<3>}};
// The first, third and last functions have register entries; one row lies past the
// last function and is never reachable through the index.
const title_reg_entry_row kRegRows[] = {
    {0x11000, entry<10>}, {0x11100, entry<12>}, {0x12000, entry<13>}, {0x12004, entry<14>}};

TEST(RegEntryTable, AnswersOnlyForFunctionsWithARegisterEntryOnceTheIndexIsBuilt) {
  const title_reg_entry_row unsorted[] = {{0x11100, entry<12>}, {0x11000, entry<10>}};
  EXPECT_EQ(title_reg_entries_bind(unsorted, 2), 0);
  EXPECT_EQ(title_reg_entries_bind(kRegRows, 0), 0);
  ASSERT_EQ(title_function_table_bind(kRows, 4), 1);
  ASSERT_EQ(title_reg_entries_bind(kRegRows, 4), 1);
  // No index yet: the caller takes the function row (0 is the one offset in range then).
  for (uint32_t address : {0x11000u, 0x0u}) EXPECT_EQ(title_reg_entry_lookup(address), nullptr) << std::hex << address;

  ASSERT_EQ(title_function_table_build(), 1);
  const struct {
    uint32_t address;
    title_host_function want;
  } cases[] = {
      {0x11000, entry<10>}, {0x11100, entry<12>},  {0x12000, entry<13>},   // register entries
      {0x11040, nullptr},                                                  // a function without one
      {0x11001, nullptr},   {0x10FFF, nullptr},    {0x12004, nullptr},     // no function there
      {0x0, nullptr},       {0xFFFFFFFF, nullptr}, {0xFE000004, nullptr},  // far outside
  };
  for (const auto& c : cases) EXPECT_EQ(title_reg_entry_lookup(c.address), c.want) << std::hex << c.address;
  // The function rows are unchanged by the second index.
  EXPECT_EQ(title_function_lookup(0x11040), entry<1>);
  EXPECT_EQ(title_function_lookup(0x11100), entry<2>);
  EXPECT_EQ(title_reg_entries_bind(kRegRows, 4), 0) << "the index is built: no rebinding";
}

}  // namespace
