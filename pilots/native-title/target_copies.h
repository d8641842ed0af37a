// Render-target binding on the host device and the copies of a bound target
// that sampling stages and programmable blending read, with the
// variable-refresh request.
#pragma once

#include <cstdint>

extern "C" {

struct rhi_texture;
struct rhi_view;

// Binds colour and depth targets on the host device (unless forced, only
// when they changed): a stage whose texture is one of them samples nothing,
// the others their views, an empty stage the default view.
void d3d8_set_render_targets(rhi_texture* colour, rhi_texture* depth, int force);
void d3d8_unbind_stages(uint32_t mask);
// Before a draw: stages sampling the colour target get a copy of it taken
// now; the mask of those stages (the caller unbinds them after the draw).
uint32_t d3d8_feedback_copy();
// A copy of the current colour target for programmable blending.
rhi_view* d3d8_blend_destination();
void d3d8_blend_destination_stats(uint64_t* copies, uint64_t* creations);
void d3d8_feedback_copy_stats(uint64_t* copies, uint64_t* creations);
void d3d8_release_target_copies();
// Sets the variable-refresh request (0 or 1); the old value.
uint32_t d3d8_set_vrr_request(uint32_t on);
uint32_t d3d8_vrr_request();

}  // extern "C"
