// The screen-space transform of pre-transformed vertices and the raster
// constants of vertex programs.
#pragma once

#include <cstdint>

#include "d3d11.h"

extern "C" {

struct rhi_buffer;

// Binds the fixed-function vertex stage of a pre-transformed format with the
// rows that take screen positions to clip space in the current viewport.
HRESULT pilot_gfx_set_screen_space_transform(uint32_t fvf, float offset_x, float offset_y, float scale,
                                             float placement_offset);
// Scale, bias and fog at vertex constant slot 0, then the program's constants.
HRESULT pilot_shader_bind_raster_constants(const float scale[4], const float bias[4]);
// The raster constant buffer and how often its contents were replaced.
rhi_buffer* pilot_gfx_raster_constants(uint32_t* uploads);
void d3d8_release_raster_constants();

}  // extern "C"
