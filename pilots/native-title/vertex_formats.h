// Flexible vertex formats as the console's vertex unit lays them out, and
// the latched point-sprite parameters.
#pragma once

#include <cstdint>

#include "d3d11.h"

extern "C" {

// The 16-slot attribute layout of the console's vertex unit: format
// (components << 4 | 2 for floats, 0x40 for a packed colour, 0 empty), stream, offset.
struct pilot_gfx_vertex_slot {
  uint32_t format, stream, offset;
};
struct pilot_gfx_vertex_layout {
  pilot_gfx_vertex_slot slots[16];
};
static_assert(sizeof(pilot_gfx_vertex_layout) == 192);

// Vertex size of a flexible vertex format, its layout written when out is
// given; blending 1 admits blend weights. A format the backend cannot draw
// stops the runtime.
uint32_t pilot_gfx_fvf_validate(uint32_t fvf, pilot_gfx_vertex_layout* out, int blending);
uint32_t pilot_gfx_fvf_layout(uint32_t fvf, pilot_gfx_vertex_layout* out);
uint32_t pilot_gfx_fvf_layout_checked(uint32_t fvf, pilot_gfx_vertex_layout* out);
uint32_t pilot_gfx_fvf_check(uint32_t fvf);

// Point-sprite parameters latched from the title's render states 106..113.
struct pilot_gfx_point_params {
  float size, minimum, maximum, scale_a, scale_b, scale_c;
  uint32_t sprites, scaling, pretransformed, point_path;
};
// states: size, minimum, sprite enable, scale enable, scale A, B, C, maximum
// as the render states hold them (floats as their bits).
HRESULT pilot_gfx_set_point_params(const uint32_t* states, uint32_t pretransformed);
const pilot_gfx_point_params* pilot_gfx_point_params_current();

}  // extern "C"
