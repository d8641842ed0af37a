// Translation of the layer's render states and texture-stage states to the
// host device, and the render states the host device does not carry.
#pragma once

#include <cstdint>

extern "C" {

// Render states the host device does not carry, kept by the backend (40 bytes).
struct pilot_gfx_extended_states {
  uint32_t active;
  uint32_t state65, state142, state137, state112, state117;
  uint32_t state149_applied;
  uint32_t set_mask;  // bit 0 state 112, 1 state 117, 2 state 137, 3 state 142
  uint32_t state76, state76_applied;
};
static_assert(sizeof(pilot_gfx_extended_states) == 40);

// The layer's render state (its numbering and encodings): 1 representable
// (and applied on the host device when forward is 1), 0 not.
int pilot_gfx_render_state_map(uint32_t state, uint32_t value, int forward);
int pilot_gfx_set_render_state(uint32_t state, uint32_t value);
int pilot_gfx_set_texture_state(uint32_t stage, uint32_t state, uint32_t value);
int pilot_gfx_apply_nv2a_method(uint32_t method, uint32_t value, uint32_t forward);
int pilot_gfx_get_caps_record(pilot_gfx_extended_states* out);
int pilot_gfx_kickoff();
// Whether a fixed-function stage kind (0 pre-transformed, 1 strips and
// quads, 2 points) can draw the primitive (console numbering) with the format.
int pilot_gfx_texture_stage_supported(uint32_t kind, uint32_t primitive, uint32_t fvf);
// Marks every native vertex buffer for resynchronisation (1 done or representable).
int pilot_gfx_vertex_cache_invalidate(uint32_t forward);

}  // extern "C"
