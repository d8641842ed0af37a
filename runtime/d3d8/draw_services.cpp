// The draw and display service tables, their stopping defaults, and the
// display timer the default clock sleeps on (see d3d8.h).
#include <cstdio>

#include "runtime/core/runtime_locks.h"
#include "runtime/d3d8/layer.h"
#include "runtime/kernel/kernel.h"

namespace d3d8 {

// Holds the two tables of function pointers through which the layer reaches graphics submission
// and display timing. The draw table starts out full of entries that stop the program and name
// what was called, while the display table starts with working defaults. A caller can take a
// default table, replace entries and install it; installation rejects null entries and copies the
// table over the live one. The display wait sleeps on a timer of its own until an absolute clock
// value is reached.
int thread_profile();

namespace {

// Being noreturn lets the lambdas below declare a result type yet have no return statement.
[[noreturn]] void missing(const char* name) { pilot_stop(name, 0); }

// The local table has no initializer here, so a member added to the struct needs its own line
// below. The names reported can differ from the member's: a stop naming
// pilot_gfx_completion_counters comes from completion_submitted.
pilot_d3d8_draw_services stopping_draw_services() {
  pilot_d3d8_draw_services s;
  // The draw path reads a negative result from this and the other int32_t entries it calls as
  // failure, whereas texture_stage_supported and set_point_params refuse with zero.
  s.draw = [](uint32_t, uint32_t, uint32_t) -> int32_t { missing("pilot_gfx_draw"); };
  s.draw_indexed = [](uint32_t, uint32_t, const uint16_t*, int32_t) -> int32_t { missing("pilot_gfx_draw_indexed"); };
  s.draw_up = [](uint32_t, uint32_t, const void*, uint32_t) -> int32_t { missing("pilot_gfx_draw_up"); };
  s.strip_batch_mode = [](int) { missing("pilot_native_strip_batch_mode"); };
  s.fvf_vertex_size = [](uint32_t) -> uint32_t { missing("pilot_gfx_fvf_layout_checked"); };
  s.fvf_layout = [](uint32_t, uint32_t*) -> uint32_t { missing("pilot_gfx_fvf_layout"); };
  s.sync_vertex_range = [](uint32_t, const void*, uint32_t, uint32_t) -> int32_t {
    missing("pilot_gfx_sync_vertex_ranges");
  };
  s.feedback_targets = []() -> uint32_t { missing("pilot_gfx_feedback_targets"); };
  s.texture_stage_supported = [](uint32_t, uint32_t, uint32_t) -> int { missing("pilot_gfx_texture_stage_supported"); };
  s.set_point_params = [](const float*) -> int { missing("pilot_gfx_set_point_params"); };
  s.set_screen_space_transform = [](uint32_t, const float*, float, float) -> int32_t {
    missing("pilot_gfx_set_screen_space_transform");
  };
  s.bind_raster_constants = [](const float*, const float*) -> int32_t {
    missing("pilot_shader_bind_raster_constants");
  };
  s.bind_pretransformed = [](uint32_t) -> int32_t { missing("pilot_shader_bind_pretransformed"); };
  s.bind_screen_fog = [](uint32_t, const float*, int) -> int32_t { missing("pilot_shader_bind_screen_fog"); };
  s.bind_fvf_lit = [](uint32_t) -> int32_t { missing("pilot_shader_bind_fvf_lit"); };
  s.bind_fvf_blend = [](uint32_t) -> int32_t { missing("pilot_shader_bind_fvf_blend"); };
  s.bind_fixed = [](uint32_t) -> int32_t { missing("pilot_shader_bind_fixed"); };
  s.validate_fog = [](const float*, const float*) -> int32_t { missing("pilot_shader_validate_fog"); };
  // The result is a bit mask of the streams read, and the argument receives element sizes by
  // stream number. The draw path passes 16 zeroed elements; a mask of 5 makes it check and
  // synchronize streams 0 and 2.
  s.stream_plan = [](uint32_t*) -> uint32_t { missing("pilot_shader_stream_plan"); };
  s.program_reads_current = [](uint32_t) -> uint32_t { missing("pilot_shader_current_input_mask"); };
  s.get_current_input = [](uint32_t, float*) -> int { missing("pilot_shader_get_current_input"); };
  s.set_current_input = [](uint32_t, const float*) -> int { missing("pilot_shader_set_current_input"); };
  s.present = []() -> int32_t { missing("pilot_gfx_present"); };
  s.completion_drain = []() -> uint64_t { missing("pilot_gfx_completion_drain"); };
  s.completion_poll = [](uint64_t) -> int { missing("pilot_gfx_completion_poll"); };
  s.completion_serial = [](uint32_t, uint32_t) -> uint64_t { missing("pilot_gfx_completion_serial"); };
  s.completion_submitted = []() -> uint64_t { missing("pilot_gfx_completion_counters"); };
  s.completion_event = [](uint64_t) -> host_handle { missing("pilot_gfx_completion_wait"); };
  s.capture_raster = [](uint8_t*, uint32_t, uint32_t) -> int32_t { missing("pilot_gfx_capture_raster"); };
  s.reset = [](const uint32_t*) -> int32_t { missing("pilot_gfx_reset"); };
  s.bind_fixed_lighting = [](const uint8_t*) -> int32_t { missing("pilot_shader_bind_fixed_lighting"); };
  s.snapshot_constants = [](uint8_t*) { missing("pilot_shader_snapshot_constants"); };
  s.prepare_reference = [](uint32_t, const void* const*, uint32_t, uint8_t*) -> int32_t {
    missing("pilot_shader_prepare_reference_default");
  };
  s.sample_texture_channel = [](uint32_t, uint32_t, uint8_t*, uint32_t, uint32_t) -> int {
    missing("pilot_gfx_sample_texture_channel");
  };
  s.describe_targets = [](uint8_t*) -> int32_t { missing("pilot_gfx_describe_targets"); };
  s.read_texture = [](uint32_t, uint32_t, uint8_t*, uint32_t) -> int32_t { missing("pilot_gfx_read_texture"); };
  s.reference_target_readback = [](uint32_t, uint8_t*, uint64_t, uint32_t*) -> int32_t {
    missing("pilot_gfx_reference_target_readback");
  };
  s.interpolation_rate = []() -> uint32_t { missing("pilot_gfx_interpolation_rate"); };
  s.interpolation_stats = [](uint64_t*, uint64_t*, uint32_t*, uint32_t*, uint32_t*) {
    missing("pilot_gfx_interpolation_stats");
  };
  s.interpolation_ready = []() -> int { missing("pilot_gfx_interpolation_ready"); };
  s.interpolated_present_tick = []() -> int32_t { missing("pilot_gfx_interpolated_present_tick"); };
  return s;
}

// Checks that every member of a table of function pointers is set.
template <typename T>
void check_complete(const T* table, const char* message) {
  if (!table) pilot_stop(message, 0);
  void* slots[sizeof(T) / sizeof(void*)];
  // The table is read as a plain array of pointers, so T may hold nothing but function pointers,
  // with no counts or flags among them.
  static_assert(sizeof(slots) == sizeof(T));
  std::memcpy(slots, table, sizeof slots);
  // The stop carries the position of the first null entry, so 2 means the third member in
  // declaration order.
  for (uint32_t i = 0; i < sizeof slots / sizeof slots[0]; ++i)
    if (!slots[i]) pilot_stop(message, i);
}

}  // namespace

pilot_d3d8_draw_services g_draw = stopping_draw_services();
pilot_d3d8_display_services g_display = pilot_d3d8_default_display_services();

}  // namespace d3d8

extern "C" {

pilot_d3d8_draw_services pilot_d3d8_default_draw_services() { return d3d8::stopping_draw_services(); }

// A table built from the defaults passes the check even where entries were not replaced, because
// the stopping entries are not null; such an entry stops only when called. The copy means the
// caller's table need not outlive this call.
void pilot_d3d8_install_draw_services(const pilot_d3d8_draw_services* services) {
  d3d8::check_complete(services, "incomplete graphics draw service table");
  d3d8::g_draw = *services;
}

pilot_d3d8_display_services pilot_d3d8_default_display_services() {
  // These values are positional and must follow the struct's field order.
  return pilot_d3d8_display_services{pilot_interrupt_time, pilot_display_timer_wait, pilot_display_pulse_arm,
                                     pilot_display_pulse_wait_idle};
}

void pilot_d3d8_install_display_services(const pilot_d3d8_display_services* services) {
  d3d8::check_complete(services, "incomplete display service table");
  d3d8::g_display = *services;
}

// This points at the live table itself, so a later install shows through a pointer obtained
// earlier.
const pilot_d3d8_draw_services* pilot_d3d8_installed_draw_services() { return &d3d8::g_draw; }
const pilot_d3d8_display_services* pilot_d3d8_installed_display_services() { return &d3d8::g_display; }

// The deadline is an absolute pilot_interrupt_time value in 100 ns units, not a duration. One
// already past returns on the first pass without waiting.
void pilot_display_timer_wait(uint64_t deadline) {
  const bool profile = d3d8::thread_profile() != 0;
  const uint64_t start = profile ? pilot_interrupt_time() : 0;
  host_handle timer =
      host_create_waitable_timer_ex(nullptr, nullptr, HOST_CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, 0x1F0003);
  if (!timer) {
    // Only error 87 leads to a second try without the high-resolution flag; other errors stop.
    if (host_get_last_error() != 87) pilot_stop("display timer creation failed", host_get_last_error());
    timer = host_create_waitable_timer_ex(nullptr, nullptr, 0, 0x1F0003);
    if (!timer) pilot_stop("display timer creation failed", host_get_last_error());
  }
  // The clock decides when to return, not the timer: a wake before the deadline arms the timer
  // again for the remainder.
  for (;;) {
    const uint64_t now = pilot_interrupt_time();
    if (now >= deadline) {
      if (!CloseHandle(timer)) pilot_stop("display timer close failed", host_get_last_error());
      // This measures the whole wait, not lateness: above 500000 units, or 50 ms, even a wait that
      // ended on time is reported.
      if (profile && now - start > 500000)
        std::fprintf(stderr, "[DISPLAY TIMER SLOW] thread=%lu requested_ms=%.3f elapsed_ms=%.3f\n",
                     (unsigned long)host_current_thread_id(), double(deadline - start) / 10000.0,
                     double(now - start) / 10000.0);
      return;
    }
    // A negative due time is relative to now. With now at 1000000 and the deadline at 1150000 it
    // is -150000, a 15 ms sleep. The check above keeps it below zero.
    const int64_t due = int64_t(now) - int64_t(deadline);
    // A failed arming stops before the wait, which would otherwise block on a timer that was not
    // set.
    if (!host_set_waitable_timer(timer, &due, 0, nullptr, nullptr, 0) || host_wait_for_single(timer, 0xFFFFFFFFu) != 0)
      pilot_stop("display timer wait failed", host_get_last_error());
  }
}

}  // extern "C"
