// The views the texture stages sample, chosen before each draw.
#pragma once

#include <cstdint>

extern "C" {

// Before each draw: the view each texture stage samples (HD artwork where
// the texture matched a replacement; a depth texture sampled as ARGB8 reads
// its ARGB image, made again when its content changed; a mipmapped texture
// without mip filtering reads level 0), bound where it changed. Stages
// without a native texture keep the host's view.
struct pilot_gfx_native_texture;
void pilot_gfx_depth_to_argb();
void pilot_gfx_argb_cache_release(pilot_gfx_native_texture* texture);
void pilot_gfx_stage_view_counts(uint64_t* caches, uint64_t* shaders, uint64_t* dispatches);
void pilot_gfx_stage_views_release();  // device close

}  // extern "C"
