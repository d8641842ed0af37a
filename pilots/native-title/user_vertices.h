// User-memory draws: the ring their vertices are written into, and fans and
// quad lists expanded to triangle lists.
#pragma once

#include <cstdint>

#include "d3d11.h"

extern "C" {

struct d3d8_device_object;
struct rhi_buffer;

HRESULT d3d8_write_up_vertices(const void* data, uint32_t bytes, uint32_t stride);
// Vertex order of a fan (6) or quad list (8) as a triangle list; the count written.
uint32_t d3d8_expand_primitives(uint32_t type, uint32_t primitives, uint32_t* order);
HRESULT dev_DrawPrimitiveUP(d3d8_device_object* device, uint32_t type, uint32_t primitives, const void* data,
                            uint32_t stride);
void d3d8_release_up_ring();
void d3d8_up_ring_stats(uint32_t* offset, uint32_t* wraps, rhi_buffer** buffer);
// The draw of the user-memory path: count vertices from start in the ring.
void pilot_native_draw_from_ring(uint32_t count, uint32_t start);

}  // extern "C"
