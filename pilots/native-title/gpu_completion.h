// GPU completion: submission serials, the polling of their completion and
// what the draw side stamps them on.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// What completion tracking reaches in the draw side: the strip flush that
// closes the open batch before a serial is looked at, and the stamping of a
// draw's serial on the bound targets, stage textures and vertex streams.
// Start-up installs them; either may be empty (nothing to flush or stamp).
struct pilot_gfx_completion_hooks {
  void (*flush_strips)();
  // Native texture targets and stage textures (the scene, the default
  // depth and the vertex streams are stamped by the backend itself).
  void (*stamp)(uint64_t serial);
};
void pilot_gfx_install_completion_hooks(const pilot_gfx_completion_hooks* hooks);
const pilot_gfx_completion_hooks* pilot_gfx_installed_completion_hooks();

struct pilot_gfx_completion_counts {
  uint64_t submitted;
  uint64_t completed;
  uint32_t outstanding;
  uint32_t created;
};
// The next submission serial (stops when it would reach all ones).
uint64_t pilot_gfx_next_serial();
uint64_t pilot_gfx_submitted_serial();
uint64_t pilot_gfx_completed_serial();
void pilot_gfx_stamp_submission();
void pilot_gfx_completion_get_data();
// True while the serial is not yet complete.
bool pilot_gfx_completion_submit(uint64_t serial);
bool pilot_gfx_completion_poll(uint64_t serial);
// Always none here (no host events): the caller polls again.
void* pilot_gfx_completion_wait(uint64_t serial);
uint64_t pilot_gfx_completion_drain();
void pilot_gfx_completion_counters(pilot_gfx_completion_counts* out);
// Device close: waits for every outstanding entry's work and releases it.
void pilot_gfx_completion_close();
// The session journal's observation through the installed hook; 0 when none.
int pilot_gfx_observe(uint32_t tag, uint64_t argument, void* buffer, size_t length);

}  // extern "C"
