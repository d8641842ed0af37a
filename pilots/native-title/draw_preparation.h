// Draw preparation: the replica of each native draw on the render planes.
#pragma once

#include <cstdint>

#include "d3d11.h"

extern "C" {

struct pilot_native_admission_entry;
struct pilot_native_draw_binding;
struct pilot_native_plane;

// After every native draw: the same draw on the render planes.
void pilot_native_enhanced_replay(uint32_t count, uint32_t start, int32_t base_vertex, uint32_t indexed);
// Mode 0 for the render epoch (no context change), 1 applied at once: 0
// complete, 1 skipped, negative a failure (the planes the draw would write
// are then stale and the degraded flag is raised).
int32_t pilot_native_draw_prepare(pilot_native_draw_binding* binding, uint32_t mode);
void pilot_native_draw_restore(pilot_native_draw_binding* binding);
void pilot_native_draw_release(pilot_native_draw_binding* binding);
pilot_native_admission_entry* pilot_native_admission_lookup(ID3D11View* view, uint32_t kind, ID3D11Resource** resource,
                                                            int* resource_owned);
HRESULT pilot_native_view_shape(ID3D11Resource* resource, D3D11_TEXTURE2D_DESC* out);
HRESULT pilot_native_plane_input_view(pilot_native_plane* plane, ID3D11ShaderResourceView* view,
                                      ID3D11ShaderResourceView** out);
// Skips by reason since the process started (bit per reason).
uint64_t pilot_native_draw_skip_mask();
// Per-stream vertex extents of the current draw (cleared after each replica).
uint32_t* pilot_native_vertex_extents();

}  // extern "C"
