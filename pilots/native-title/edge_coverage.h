// Edge antialiasing of single draws through a four-sample copy of their
// colour target.
#pragma once

#include <cstdint>

#include "d3d11.h"

extern "C" {

// Edge antialiasing (layer render state 151): the draw goes into a 4x copy
// of its colour target, resolved back after it. Begin refuses targets it
// cannot carry (a depth target bound, not one 2D RGBA8 or BGRA8 level) with
// E_NOTIMPL. release drops the textures; release_all everything (device
// close), switching edge coverage off.
void pilot_gfx_set_edge_coverage(int on);
int pilot_gfx_edge_coverage_on();
HRESULT pilot_gfx_edge_coverage_begin();
void pilot_gfx_edge_coverage_resolve();
uint64_t pilot_gfx_edge_coverage_creations();
void pilot_gfx_edge_coverage_release();
void pilot_gfx_edge_coverage_release_all();

}  // extern "C"
