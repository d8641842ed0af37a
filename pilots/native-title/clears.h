// Clears of the bound targets, drawn over the part the viewport covers.
#pragma once

#include <cstdint>

#include "d3d11.h"

extern "C" {

struct rhi_rect;

// Flags: 1 target, 2 depth, 4 stencil; colour 0xAARRGGBB. Clears the part of
// the bound targets the one bound viewport covers.
HRESULT pilot_gfx_clear(uint32_t flags, uint32_t colour, uint32_t stencil, float depth);
// The viewport clear draw into the bound targets over a rectangle.
void pilot_gfx_clear_pass(uint32_t flags, uint32_t colour, uint32_t stencil, const rhi_rect* rect, float depth);
void pilot_gfx_clear_release();

}  // extern "C"
