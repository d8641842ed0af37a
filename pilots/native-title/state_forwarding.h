// Render states, texture-stage states and the register-combiner program
// forwarded to the host device.
#pragma once

#include <cstdint>

#include "d3d11.h"

extern "C" {

// A render state (host numbering) forwarded to the host device: a changed
// value closes the strip batch; alpha blending (27) is held at 0 while the
// blend override is on. Stops without a device.
HRESULT pilot_gfx_apply_render_state(uint32_t state, uint32_t value);
// 0x1503 turns the blend override on, 0 off (1 handled, else 0).
int pilot_gfx_set_blend_override(uint32_t value);
int pilot_gfx_blend_override_active();
void pilot_gfx_apply_texture_stage_state(uint32_t stage, uint32_t state, uint32_t value);
// The title's register-combiner program (60 definition words) and the
// texture modes of its four stages (5 bits each): checked and copied into
// the host device's combiner states.
HRESULT pilot_gfx_set_pixel_program(const uint32_t* definition, uint32_t modes);
// State 144 reads host state 52, 147 reads host state 22 (1 answered).
int pilot_gfx_query_render_state(uint32_t state, uint32_t* out);

}  // extern "C"
