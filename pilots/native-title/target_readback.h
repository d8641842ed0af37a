// Readbacks of the presentation surfaces, the back buffer and the bound
// targets, and the debug screenshot.
#pragma once

#include <cstdint>

#include "d3d11.h"

extern "C" {

inline constexpr uint32_t PILOT_GFX_ORDER_RGBA = 0;
inline constexpr uint32_t PILOT_GFX_ORDER_BGRA = 1;

// Presentation surface 0, 1 or 3 as 32-bit pixels at the presentation size.
HRESULT pilot_gfx_surface_readback(uint32_t index, void* out, uint64_t capacity);
HRESULT pilot_gfx_capture_raster(void* out, uint64_t capacity);
// The back buffer as rows of width x 4 bytes in the asked byte order
// (converted from what the swap chain holds); no out: the size alone.
HRESULT pilot_gfx_read_back_buffer_ordered(void* out, uint64_t capacity, uint32_t order, uint32_t* width,
                                           uint32_t* height);
// The 56-byte description of the bound viewport, scissor, rasterizer and
// pixel input 0.
HRESULT pilot_gfx_describe_targets(uint8_t* out);
// Target 0 the bound render target, 1 the depth target: 0 read, 1 nothing bound.
int32_t pilot_gfx_reference_target_readback(uint32_t target, uint8_t* data, uint64_t capacity, uint32_t shape[3]);
// Answers a pending debug screenshot inside a swap.
void pilot_gfx_screenshot_handoff();
// Answers a pending debug screenshot from the back buffer, as R8G8B8A8 rows
// (nothing when none is pending).
void pilot_gfx_screenshot_from_back_buffer();

}  // extern "C"
