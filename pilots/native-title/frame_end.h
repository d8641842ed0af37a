// The host device's frame end: the present of the scene and the capture of
// presented pixels.
#pragma once

#include <cstdint>

#include "d3d11.h"

extern "C" {

struct d3d8_device_object;

// Frame end: variable refresh, the 2D tag report, the scene fitted into the
// back buffer (with the capture when on) and the present.
HRESULT dev_Swap(d3d8_device_object* device, uint32_t flags);
void d3d8_present_scene();
// The capture of presented pixels as B8G8R8A8 rows of width x 4 bytes (none
// before the first captured frame).
void d3d8_capture_present_pixels(int on);
const uint8_t* d3d8_captured_present_pixels(uint32_t* width, uint32_t* height);

}  // extern "C"
