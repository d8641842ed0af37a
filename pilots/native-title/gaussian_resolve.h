// The resolve of the four-sample Gaussian presentation type.
#pragma once

#include <cstdint>

#include "d3d11.h"

extern "C" {

struct rhi_texture;

// The resolve of the four-sample Gaussian presentation type: the scene
// filtered by a 3 x 3 (1 2 1) kernel into a target of the presentation size.
// init makes every object (device creation and reset), E_FAIL leaving none;
// resolve draws it (E_FAIL without the objects or a mappable constant buffer).
HRESULT pilot_gfx_guest_gaussian_init(uint32_t width, uint32_t height);
HRESULT pilot_gfx_guest_gaussian_resolve();
rhi_texture* pilot_gfx_guest_gaussian_target();  // none before init
void pilot_gfx_guest_gaussian_release();

}  // extern "C"
