// Process-wide state of the native vertex path, shared by the slot table,
// the binding and the fixed-function slots.
#pragma once

#include "pilots/native-title/renderer_table.h"
#include "native_vertex.h"

namespace native_vertex {

struct State {
  pilot_shader_slot slots[pilot_shader_slot_count];
  uint32_t bound;  // handle, 0 none
  bool program_bound;
  bool stage_ready;
  bool raster_bound;

  float constants[192][4];
  bool constants_dirty;
  uint64_t uploads;
  rhi_buffer* constants_buffer;  // slot 1
  rhi_buffer* raster_buffer;     // slot 0, when this path owns one

  rhi_buffer* current_buffer;  // slot 3
  float current_cache[16][4];
  bool current_valid;

  rhi_buffer* lighting_buffer;  // slot 4
  uint8_t lighting_cache[1024];
  bool lighting_valid;

  rhi_buffer* fog_buffer;  // slot 5
  uint8_t fog_cache[32];

  float raster_cache[12];
};

State& state();

// Unbinds, forgets and releases a shared constant buffer of vertex slot `slot`.
void drop_buffer(rhi_buffer*& buffer, uint32_t slot);

// Input elements of the registers the slot's program reads that a stream of
// `declaration` supplies; stops on a stream above 15. Returns the count.
uint32_t input_elements(const pilot_shader_slot& s, const pilot_shader_declaration_entry* declaration,
                        D3D11_INPUT_ELEMENT_DESC out[16]);

}  // namespace native_vertex
