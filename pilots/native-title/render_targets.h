// The render-target bind of the layer, the default depth, and the
// raster-grid copy of the depth a target of another grid draws with.
#pragma once

#include <cstdint>

#include "d3d11.h"

extern "C" {

struct rhi_texture;
struct rhi_view;

// Binds a colour target (0 the scene, k native texture k) with a depth
// target (0xFFFFFFFF the default depth, 0 none, k native texture k).
HRESULT pilot_gfx_set_render_target(uint32_t colour, uint32_t depth);
// The default depth's view to bind with a colour target of the given guest
// size: the default depth itself while the target's raster is the scene's.
HRESULT pilot_gfx_depth_grid_copy(rhi_texture* colour, uint32_t guest_width, uint32_t guest_height, rhi_view** out);
// Rebuilds a raster-grid depth texture at a native size, keeping its contents.
HRESULT pilot_gfx_depth_raster_transition(uint32_t handle, uint32_t width, uint32_t height);
// Copies the grid has drawn; 1 while the grid holds the current depth (its size out).
uint64_t pilot_gfx_depth_grid_copies();
int pilot_gfx_depth_grid_owner(uint32_t* width, uint32_t* height);
// The grid, its scratch copy and its pipeline (reset and close).
void pilot_gfx_depth_grid_release();
// The view the default depth is bound through (none before the device).
rhi_view* pilot_gfx_default_depth_view();

}  // extern "C"
