// Draw submission: non-indexed, indexed and user-memory draws of the
// console's primitive types.
#pragma once

#include <cstdint>

#include "d3d11.h"

extern "C" {

struct rhi_buffer;

// Primitive types in the console's numbering: 1 point list, 5 triangle
// list, 6 strip, 7 fan, 8 quad list; others are refused with E_NOTIMPL.
// indices: none for a non-indexed draw, else count 16-bit indices.
HRESULT pilot_gfx_draw_vertices(uint32_t primitive, uint32_t start, uint32_t count, const uint16_t* indices,
                                int32_t base_vertex);
HRESULT pilot_gfx_draw(uint32_t primitive, uint32_t start, uint32_t count);
HRESULT pilot_gfx_draw_indexed(uint32_t primitive, uint32_t count, const uint16_t* indices, int32_t base_vertex);
// A draw of count vertices of stride bytes from user memory (stream 0 is
// bound again afterwards).
HRESULT pilot_gfx_draw_up(uint32_t primitive, uint32_t count, const void* data, uint32_t stride);
struct pilot_gfx_draw_stats {
  uint64_t draws;          // drawn or kept by the strip batch
  uint64_t index_uploads;  // uploads of the conversion buffer
  uint32_t fan_capacity, quad_capacity, conversion_capacity;
};
void pilot_gfx_draw_stats_get(pilot_gfx_draw_stats* out);
// The conversion buffer of indexed draws (none before the first).
rhi_buffer* pilot_gfx_draw_index_buffer();
// Releases the index buffers and the strip batch (device close).
void pilot_gfx_draw_release();

}  // extern "C"
