// The one store of current vertex attributes, read by both vertex paths.
#include <cstring>

#include "shaders.h"

namespace {

// The flag says whether the block has changed since d3d8_vsh_vertex_data_clean last ran. A caller
// that writes through the pointer from d3d8_vsh_vertex_data_block does not set it.
struct Store {
  d3d8_vsh_vertex_data block;
  bool dirty;
};

Store initial() {
  Store s{};
  for (auto& r : s.block.registers) r[3] = 1.0f;
  for (float& c : s.block.registers[3]) c = 1.0f;
  s.dirty = true;
  return s;
}

Store store = initial();

}  // namespace

void d3d8_vsh_set_vertex_data(uint32_t reg, const float value[4]) {
  if (reg > 15) return;
  // The comparison is of bits, not of float values: 0.0 replaced by -0.0 counts as a change, while
  // storing the same NaN bits again does not.
  if (std::memcmp(store.block.registers[reg], value, sizeof store.block.registers[reg]) == 0) return;
  std::memcpy(store.block.registers[reg], value, sizeof store.block.registers[reg]);
  store.dirty = true;
}

void d3d8_vsh_get_vertex_data(uint32_t reg, float out[4]) {
  if (reg > 15) return;
  std::memcpy(out, store.block.registers[reg], sizeof store.block.registers[reg]);
}

void d3d8_vsh_vertex_data_reset() { store = initial(); }
d3d8_vsh_vertex_data* d3d8_vsh_vertex_data_block() { return &store.block; }
bool d3d8_vsh_vertex_data_dirty() { return store.dirty; }
void d3d8_vsh_vertex_data_clean() { store.dirty = false; }
