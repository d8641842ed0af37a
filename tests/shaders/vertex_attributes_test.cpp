// The current vertex attribute store: initial values, change-only dirtying
// and registers out of range.
#include <gtest/gtest.h>

#include "shaders.h"

namespace {

// Walks the shared attribute store through reset, clean and set, checking the dirty flag after
// each change of state. The flag has to be cleaned before each set, or an earlier change would
// hide the result.
TEST(VertexAttributes, InitialValuesAndDirtying) {
  d3d8_vsh_vertex_data_reset();
  EXPECT_TRUE(d3d8_vsh_vertex_data_dirty());
  const d3d8_vsh_vertex_data* block = d3d8_vsh_vertex_data_block();
  for (int r = 0; r < 16; ++r) {
    // Register 3 starts as (1, 1, 1, 1), the others as (0, 0, 0, 1).
    const float x = r == 3 ? 1.0f : 0.0f;
    EXPECT_EQ(block->registers[r][0], x) << r;
    EXPECT_EQ(block->registers[r][2], x) << r;
    EXPECT_EQ(block->registers[r][3], 1.0f) << r;
    EXPECT_EQ(block->fed[r], 0.0f) << r;
  }
  d3d8_vsh_vertex_data_clean();
  const float white[4] = {1, 1, 1, 1};
  d3d8_vsh_set_vertex_data(3, white);  // the value it already holds
  EXPECT_FALSE(d3d8_vsh_vertex_data_dirty());
  const float half[4] = {1, 1, 1, 0.5f};
  d3d8_vsh_set_vertex_data(3, half);
  EXPECT_TRUE(d3d8_vsh_vertex_data_dirty());
  float out[4] = {};
  d3d8_vsh_get_vertex_data(3, out);
  EXPECT_EQ(out[3], 0.5f);

  d3d8_vsh_vertex_data_clean();
  const float odd[4] = {7, 7, 7, 7};
  // Valid registers are 0 to 15, so 16 is the first one out of range.
  d3d8_vsh_set_vertex_data(16, odd);
  EXPECT_FALSE(d3d8_vsh_vertex_data_dirty());
  float untouched[4] = {9, 9, 9, 9};
  d3d8_vsh_get_vertex_data(16, untouched);
  EXPECT_EQ(untouched[0], 9.0f);
  d3d8_vsh_get_vertex_data(15, untouched);
  EXPECT_EQ(untouched[0], 0.0f);
  // Leaves the initial values for later tests in the process.
  d3d8_vsh_vertex_data_reset();
}

}  // namespace
