// Draws that sample their own targets: the stages that do, the checks
// before such a draw, and the title's depth copy pass.
#pragma once

#include <cstdint>

extern "C" {

// Stages of the host device whose texture is the bound colour target (bit s)
// or the bound depth target (bit 8 + s).
uint32_t pilot_gfx_feedback_targets();
// The same mask once the draw is known drawable: an enhanced scene's colour
// and depth must share one raster grid while depth or stencil is on; a
// sampled depth target, or a sampled colour target that is not one level of
// linear ARGB8, stops.
uint32_t pilot_gfx_check_target_feedback();
// 1 when the bound state is the title's four-stage depth copy pass (its
// draws are never batched).
int pilot_gfx_depth_resolve_pattern();

// Render state 159 as the title set it (a change closes the strip batch).
void pilot_gfx_keep_depth_copy_state(uint32_t value);
uint32_t pilot_gfx_depth_copy_state();

}  // extern "C"
