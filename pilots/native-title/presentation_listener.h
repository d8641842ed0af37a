// The listener of presented frames outside the backend (the debug server):
// it counts presented frames, may ask for a window size, and takes the
// presented image when it asked for a screenshot. The debug server comes
// later than the backend, so start-up installs its functions here; with
// none installed the presenter reports nothing and is asked for nothing.
#pragma once

#include <cstdint>

extern "C" {

struct pilot_gfx_presentation_listener {
  // After each present.
  void (*frame_presented)();
  // True with the client size the window is to take, once per request.
  bool (*take_resize)(uint32_t* width, uint32_t* height);
  // The token of a screenshot waiting for the next presented image; 0: none.
  uint64_t (*pending_screenshot)();
  // Hands over R8G8B8A8 rows (null with a failure status) for that token.
  void (*deliver_screenshot)(uint64_t token, const void* rgba8, uint32_t width, uint32_t height, uint32_t status);
};
void pilot_gfx_install_presentation_listener(const pilot_gfx_presentation_listener* listener);
const pilot_gfx_presentation_listener* pilot_gfx_installed_presentation_listener();

}  // extern "C"
