// The point raster: points larger than one pixel drawn as screen-aligned
// quads by a geometry stage.
#pragma once

#include <cstdint>

#include "d3d11.h"

extern "C" {

// The point raster around a point-list draw: with the latched point
// parameters asking for more than one-pixel points, the geometry stage that
// makes each point a screen-aligned quad and a rasterizer without culling
// (end puts the title's rasterizer back). Released at device close.
HRESULT pilot_gfx_point_raster_begin();
void pilot_gfx_point_raster_end();
uint64_t pilot_gfx_point_raster_uploads();
void pilot_gfx_point_raster_release();

}  // extern "C"
