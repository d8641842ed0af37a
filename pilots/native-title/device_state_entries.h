// The device state entries of the layer: viewports, transforms and the
// pixel pipeline bind.
#pragma once

#include <cstdint>

extern "C" {

// Viewports in the Direct3D 8 layout {x, y, width, height, min z, max z}.
int32_t pilot_gfx_set_viewport(const uint32_t* viewport);
int pilot_gfx_get_viewport(uint32_t* out);
// Index 0 view, 1 projection, 2..5 texture 0..3, 6..9 world 0..3.
int32_t pilot_gfx_set_transform(uint32_t index, const float* matrix);
// Before a pixel shader bind of the layer; stops without a device.
void pilot_gfx_bind_pixel_pipeline();

}  // extern "C"
