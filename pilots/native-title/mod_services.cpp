// The title mods' graphics services (presentation aspect and height, window
// size, output aspect, visual options, simulation rate, radial blur), the
// backend's two fatal reporting routines and the ownership switches.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pilots/native-title/gpu_completion.h"
#include "pilots/native-title/graphics_device.h"
#include "pilots/native-title/mod_services.h"
#include "pilots/native-title/visual_passes.h"
#include "pilots/native-title/d3d11_backend.h"
#include "pilots/native-title/mod_settings.h"
#include "runtime/core/host/host_platform.h"
#include "runtime/core/mods/title_mods.h"
#include "runtime/core/stop_report.h"

namespace gfx {

// Zero-initialised, so until a setter succeeds there is no window, no device, no presentation, no
// output aspect and no plan.
mod_settings mods{};

namespace {

void (*observe_hook)(uint32_t, uint64_t, void*, size_t) = nullptr;
void (*divergence_hook)(const char*, uint64_t) = nullptr;

// Accepts ratios from 4:3 to 32:9 inclusive, compared by cross-multiplication so no rounding
// enters. 16:9 passes (48 >= 36 and 288 >= 144); 5:4 fails, since 15 < 16.
bool aspect_ok(uint32_t n, uint32_t d) {
  return n >= 1 && n <= 65536 && d >= 1 && d <= 65536 && 3ull * n >= 4ull * d && 32ull * d >= 9ull * n;
}

}  // namespace
}  // namespace gfx

using gfx::mods;

extern "C" {

void pilot_gfx_set_observe_hook(void (*observe)(uint32_t tag, uint64_t argument, void* buffer, size_t length)) {
  gfx::observe_hook = observe;
}

void pilot_gfx_set_divergence_hook(void (*divergence)(const char* reason, uint64_t sequence)) {
  gfx::divergence_hook = divergence;
}

pilot_gfx_observe_fn pilot_gfx_installed_observe_hook() { return gfx::observe_hook; }
pilot_gfx_divergence_fn pilot_gfx_installed_divergence_hook() { return gfx::divergence_hook; }

// Does not return: the hook gets to record the divergence first, because the stop then ends the
// process.
void pilot_gfx_divergence(const char* reason, uint64_t sequence) {
  if (gfx::divergence_hook) gfx::divergence_hook(reason, sequence);
  pilot_gfx_stop(reason);
}

// The buffer is writable, so a hook can replace its contents in place; 0 tells the caller that no
// hook ran.
int pilot_gfx_observe(uint32_t tag, uint64_t argument, void* buffer, size_t length) {
  if (!gfx::observe_hook) return 0;
  gfx::observe_hook(tag, argument, buffer, length);
  return 1;
}

void pilot_gfx_set_device_window(void* window, int device_exists) {
  mods.window = window;
  mods.device_exists = device_exists ? 1 : 0;
}

// Works only before the device exists. 0:0 clears the setting whatever the height; a refused call
// leaves the earlier values as they were.
int pilot_gfx_set_presentation(uint32_t numerator, uint32_t denominator, uint32_t height) {
  if (mods.device_exists) return 0;
  if (numerator == 0 && denominator == 0) {
    mods.presentation[0] = mods.presentation[1] = mods.presentation[2] = 0;
    return 1;
  }
  if (!gfx::aspect_ok(numerator, denominator) || height < 240 || height > 2160) return 0;
  mods.presentation[0] = numerator;
  mods.presentation[1] = denominator;
  mods.presentation[2] = height;
  return 1;
}

void pilot_gfx_presentation(uint32_t out[3]) { std::memcpy(out, mods.presentation, sizeof mods.presentation); }

// Unlike the presentation, this can change while a device exists.
int pilot_gfx_set_output_aspect(uint32_t numerator, uint32_t denominator) {
  if (numerator == 0 && denominator == 0) {
    mods.output_aspect[0] = mods.output_aspect[1] = 0;
    return 1;
  }
  if (!gfx::aspect_ok(numerator, denominator)) return 0;
  mods.output_aspect[0] = numerator;
  mods.output_aspect[1] = denominator;
  return 1;
}

// With no aspect set the outputs stay untouched, so callers can preload defaults. Testing the
// width is enough, since the setter stores two nonzero values or two zeros.
void pilot_gfx_output_aspect(uint32_t* width, uint32_t* height) {
  if (!mods.output_aspect[0]) return;
  if (width) *width = mods.output_aspect[0];
  if (height) *height = mods.output_aspect[1];
}

int pilot_gfx_window_size(uint32_t out[2]) {
  // Holds a validity flag, then width and height; it stays all zero without a usable window, and
  // the hook is still called.
  uint32_t triple[3]{0, 0, 0};
  host_rect r{};
  if (mods.window && GetClientRect(mods.window, &r) && r.right - r.left > 0 && r.bottom - r.top > 0)
    triple[0] = 1, triple[1] = uint32_t(r.right - r.left), triple[2] = uint32_t(r.bottom - r.top);
  // A replay answers what the recording saw.
  if (gfx::observe_hook) gfx::observe_hook(11, 0, triple, sizeof triple);
  // Tested only after the hook, whose version of the flag and size is the one returned.
  if (!triple[0]) return 0;
  out[0] = triple[1];
  out[1] = triple[2];
  return 1;
}

// The null test must precede validation. Frame rate mode 2 is refused here even in a plan that
// validates.
int pilot_gfx_set_visual_options(const pilot_visual_mod_plan* plan) {
  if (mods.device_exists || !plan || !pilot_mod_plan_validate(plan) || plan->frame_rate_mode == 2) return 0;
  mods.plan = *plan;
  mods.plan_set = 1;
  mods.display_settings_stale = 1;
  return 1;
}

const pilot_visual_mod_plan* pilot_gfx_render_plan() { return mods.plan_set ? &mods.plan : nullptr; }

void pilot_gfx_set_simulation_rate(uint32_t rate) {
  // Setting the same rate again keeps the history; only a real change discards it.
  if (rate != mods.simulation_rate) mods.interpolation_history = 0;
  mods.simulation_rate = rate;
}

uint32_t pilot_gfx_simulation_rate() { return mods.simulation_rate; }

// Returns 0 without a device even for strength zero; with one, zero succeeds without drawing. The
// finite test is what rejects NaN, which would pass both range comparisons.
int pilot_gfx_radial_blur_pass(float strength) {
  if (!mods.device_exists || !std::isfinite(strength) || strength < 0.0f || strength > 0.06f) return 0;
  if (strength == 0.0f) return 1;
  int32_t colour = 0, depth = 0;
  pilot_gfx_target_bindings(&colour, &depth);
  if (colour != 0) return 0;  // a title texture is the colour target
  return pilot_gfx_radial_blur_scene(strength);
}

void pilot_gfx_stop(const char* message) {
  std::fprintf(stderr, "[D3D BACKEND STOP] %s\n", message);
  // _Exit runs no exit handlers and need not flush streams, so output is flushed by hand.
  std::fflush(stderr);
  pilot_stop_context(message, 2);
  std::_Exit(2);
}

void pilot_gfx_failure(HRESULT status, const char* source, uint32_t place) {
  // Going through uint32_t prevents sign extension where long has 64 bits: E_FAIL prints as
  // 80004005, not ffffffff80004005.
  std::fprintf(stderr, "[D3D FAILURE] %s:%u status=%08lx\n", source, place,
               static_cast<unsigned long>(static_cast<uint32_t>(status)));
  pilot_gfx_stop("native graphics work failed");
}

int pilot_native_mirror_owner() {
  // The environment is read once, on the first call, so later changes have no effect. Only exactly
  // "1" turns ownership on; the profile value is just logged.
  static const int owner = [] {
    const char* o = std::getenv("PLOV_PILOT_RESOURCE_MIRROR_OWNER");
    const char* p = std::getenv("PLOV_PILOT_RESOURCE_OWNER_PROFILE");
    const int on = o && std::strcmp(o, "1") == 0;
    const int profile = p && std::strcmp(p, "1") == 0;
    std::fprintf(stderr, "[RESOURCE MIRROR] owner=%u profile=%u; byte fallback retained\n", on, profile);
    return on;
  }();
  return owner;
}

int pilot_native_operation_owner() {
  static const int owner = [] {
    const char* v = std::getenv("PLOV_PILOT_NATIVE_OPERATION_OWNER");
    // On by default, the reverse of the mirror switch: unset, empty or "1" gives 1, and only
    // exactly "0" gives 0.
    return !(v && std::strcmp(v, "0") == 0);
  }();
  return owner;
}

}  // extern "C"
