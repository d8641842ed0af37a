// The backend's failure reporting and the title-mod services' entries, with
// the session hooks start-up installs (journal observation, replay
// divergence).
#pragma once

#include <cstddef>
#include <cstdint>

#include "d3d11.h"
#include "runtime/core/mods/title_mods.h"

extern "C" {

[[noreturn]] void pilot_gfx_stop(const char* message);
[[noreturn]] void pilot_gfx_failure(HRESULT status, const char* source, uint32_t place);

int pilot_native_mirror_owner();
int pilot_native_operation_owner();

// The title-mod services entries (start-up puts them into the services table).
int pilot_gfx_set_presentation(uint32_t numerator, uint32_t denominator, uint32_t height);
int pilot_gfx_window_size(uint32_t out[2]);
int pilot_gfx_set_output_aspect(uint32_t numerator, uint32_t denominator);
int pilot_gfx_set_visual_options(const pilot_visual_mod_plan* plan);
void pilot_gfx_set_simulation_rate(uint32_t rate);
int pilot_gfx_radial_blur_pass(float strength);
// What the rest of the backend reads of them.
void pilot_gfx_presentation(uint32_t out[3]);
void pilot_gfx_output_aspect(uint32_t* width, uint32_t* height);
const pilot_visual_mod_plan* pilot_gfx_render_plan();  // none until a plan was installed
uint32_t pilot_gfx_simulation_rate();
// The window the device draws into and whether a device exists (the device sets both).
void pilot_gfx_set_device_window(void* window, int device_exists);
// The session journal's observation (tag, argument, bytes recorded or replaced
// by the replay); start-up installs it, none means no session.
void pilot_gfx_set_observe_hook(void (*observe)(uint32_t tag, uint64_t argument, void* buffer, size_t length));
// The replay's divergence report (it ends the process); start-up installs
// it. Without one a divergence stops like any other backend failure.
void pilot_gfx_set_divergence_hook(void (*divergence)(const char* reason, uint64_t sequence));
[[noreturn]] void pilot_gfx_divergence(const char* reason, uint64_t sequence);
// The two hooks as installed now (start-up's completeness check).
using pilot_gfx_observe_fn = void (*)(uint32_t tag, uint64_t argument, void* buffer, size_t length);
using pilot_gfx_divergence_fn = void (*)(const char* reason, uint64_t sequence);
pilot_gfx_observe_fn pilot_gfx_installed_observe_hook();
pilot_gfx_divergence_fn pilot_gfx_installed_divergence_hook();

}  // extern "C"
