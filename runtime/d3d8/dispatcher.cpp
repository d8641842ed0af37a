// The Direct3D entry dispatcher (see d3d8.h): how each entry is served, the
// creation gate, the graphics device lock and the work every locked entry
// does before its handler.
#include <cstdio>
#include <cstdlib>

#include "runtime/core/runtime_locks.h"
#include "runtime/core/session_hooks.h"
#include "runtime/d3d8/layer.h"
#include "runtime/generated/glue_entries.h"

namespace d3d8 {

// Takes each graphics call from the title, finds who serves it and leaves the guest stack as the
// callee would. Entries with a native service run the title's own translated function, and the
// vertical-blank wait runs directly; neither takes the device lock here. The rest take the lock,
// flush batched draws, pass the creation gate and consume inline commands before immediate mode or
// serve_entry handles them. The frame address saved on arrival is what the stack is finally popped
// from.
int thread_profile();
uint32_t innermost_saved_esp();
bool in_interrupt();
void block_until_vblank();

namespace {

pilot_runtime_lock g_device_lock = PTHREAD_MUTEX_INITIALIZER;

// Service index of each entry that the title's own translated library
// function serves (-1 for the others).
struct service_index_table {
  // Inverts the service list at compile time: if service 5 names entry 40, of[40] is 5. Should two
  // services name one entry, the later one wins.
  int16_t of[PILOT_D3D8_ENTRIES];
  constexpr service_index_table() : of() {
    for (auto& v : of) v = -1;
    for (uint32_t s = 0; s < PILOT_NATIVE_SERVICE_COUNT; ++s) of[PILOT_NATIVE_SERVICE_SPECS[s].entry] = int16_t(s);
  }
};
constexpr service_index_table SERVICE_INDEX;

constexpr uint32_t ENTRY_GET_CAPS = 0, ENTRY_VBLANK = 12, ENTRY_CREATE = 32, ENTRY_KICKOFF = 86,
                   ENTRY_MAKE_REQUESTED = 89, ENTRY_MAKE_SPACE = 90, ENTRY_DRAW_VERTICES = 113;

// Drops the arguments plus the 4-byte return address: frame 0x1000 with 8 argument bytes leaves
// esp at 0x100C.
void pop_frame(uint32_t frame, uint32_t bytes) { pilot_guest_ctx.esp = frame + bytes + 4; }

// Runs the translated function on the title's own stack frame, then sets esp relative to the frame
// the dispatcher was entered with.
void serve_native(uint32_t index, uint32_t service, uint32_t frame, uint32_t bytes) {
  pilot_guest_context& c = pilot_guest_ctx;
  if (pilot_d3d_immediate_active()) pilot_stop("unqualified original CPU graphics call inside immediate batch", index);
  if (service >= PILOT_NATIVE_SERVICE_COUNT) pilot_stop("invalid native CPU service index", service);
  // The build's translated original, not the function table's row: that row
  // holds the glue thunk that brought the title here.
  const title_host_function fn = pilot_native_cpu_services[service].function;
  if (!fn) pilot_stop(entry_name(index), pilot_graphics_entries[index].guest_address);
  const uint32_t title_esp = innermost_saved_esp();
  const uint32_t pops = pilot_native_cpu_services[service].argument_bytes;
  c.esp = title_esp;
  fn();
  // The function pops its own arguments and return address. From 0x2000 with 8 argument bytes it
  // must end at 0x200C; anything else means the table and the function disagree.
  if (c.esp != title_esp + pops + 4) pilot_stop("original CPU service cleanup mismatch", c.esp);
  pop_frame(frame, pops);
  (void)bytes;
}

void trace_entry(uint32_t index, uint32_t frame, uint32_t bytes) {
  char line[64 + 9 * 64 + 256];
  int n = std::snprintf(line, sizeof line, "[D3D] %s return=%08x", entry_name(index), ld32(frame));
  // Each word adds 9 characters. The size test keeps room for one more and stops the unsigned
  // subtraction below from wrapping, since snprintf returns the full length even when it
  // truncates.
  for (uint32_t i = 0; i < bytes / 4 && n > 0 && size_t(n) < sizeof line - 10; ++i)
    n += std::snprintf(line + n, sizeof line - size_t(n), " %08x", ld32(frame + 4 + 4 * i));
  std::fprintf(stderr, "%s\n", line);
}

}  // namespace

// Tracing is on unless the variable is exactly "0"; unset counts as on. It is read once, so later
// changes have no effect.
int trace_on() {
  static const int on = [] {
    const char* v = std::getenv("PLOV_PILOT_TRACE");
    return !(v && v[0] == '0' && v[1] == 0);
  }();
  return on;
}

}  // namespace d3d8

extern "C" {

pilot_runtime_lock* pilot_d3d_device_lock() { return &d3d8::g_device_lock; }
int pilot_d3d_device_created() { return d3d8::g_device.created; }

// Serves one call. index selects the row in pilot_graphics_entries, and esp must point at the
// return address with the arguments above it.
void pilot_graphics_entry(uint32_t index) {
  using namespace d3d8;
  pilot_guest_context& c = pilot_guest_ctx;
  if (pilot_core_session_mode() != 0) pilot_set_observed_lock(&g_device_lock);
  if (index >= PILOT_D3D8_ENTRIES || index >= pilot_graphics_entry_count) pilot_stop("invalid graphics entry", index);
  const uint32_t frame = c.esp;
  const uint32_t bytes = pilot_graphics_entries[index].argument_bytes;
  // Worked in 64 bits so that wrapping shows. Frame 0xFFFFFFF0 puts the arguments at 0xFFFFFFF4:
  // 12 bytes end exactly at 2^32 and pass, 16 bytes stop.
  const uint64_t args_at = uint64_t(frame) + 4;
  if (uint32_t(args_at) == 0 || args_at + bytes > (1ull << 32))
    pilot_stop("invalid graphics guest range", uint32_t(args_at));
  if (trace_on()) trace_entry(index, frame, bytes);

  const int16_t service = SERVICE_INDEX.of[index];
  if (service >= 0) {
    serve_native(index, uint32_t(service), frame, bytes);
    return;
  }
  // The vertical-blank wait runs without the device lock.
  if (index == ENTRY_VBLANK) {
    // Holding the lock here would stall every other thread's locked entries until the blank.
    block_until_vblank();
    pop_frame(frame, bytes);
    return;
  }

  const int profile = thread_profile();
  const uint64_t start = profile ? pilot_interrupt_time() : 0;
  pilot_lock(&g_device_lock);
  const uint64_t locked = profile ? pilot_interrupt_time() : 0;

  // Consecutive vertex draws may stay batched; another entry flushes them first so that they take
  // effect before it does.
  if (index != ENTRY_DRAW_VERTICES && !g_services.native_operation_owner()) g_services.native_strip_batch_flush_all();

  const uint32_t block_entry = pilot_graphics_block_entry_index();
  const uint32_t args = frame + 4;
  // Before creation, the block entry returns at once, caps can be read and creation can run; other
  // entries stop.
  if (!g_device.created) {
    if (index == block_entry) {
      pilot_unlock(&g_device_lock);
      pop_frame(frame, bytes);
      return;
    }
    if (index == ENTRY_GET_CAPS) {
      // Release the lock and pop the frame as every other early return does.
      caps_fill(ld32(args));
      pilot_unlock(&g_device_lock);
      pop_frame(frame, bytes);
      return;
    }
    if (index != ENTRY_CREATE)
      pilot_stop("graphics entry before native creation", pilot_graphics_entries[index].guest_address);
  } else {
    if (index == ENTRY_KICKOFF && c.ecx != g_layout.device) pilot_stop("inline kickoff has unowned CDevice", c.ecx);
    // Commands the title wrote inline take effect before this entry. The two space-making entries
    // skip this step.
    if (index != ENTRY_MAKE_REQUESTED && index != ENTRY_MAKE_SPACE) pilot_d3d_consume_inline_commands();
  }
  if (!in_interrupt()) (void)pilot_d3d_callback_profile_switch();
  const uint64_t barrier = profile ? pilot_interrupt_time() : 0;

  // Immediate mode looks at every entry first.
  if (!pilot_d3d_immediate(index, args) && !serve_entry(index, args)) {
    // Entries the layer does not serve yet stop with their name.
    pilot_stop(entry_name(index), pilot_graphics_entries[index].guest_address);
  }

  pilot_d3d_cooperative_interpolation();
  const uint64_t handled = profile ? pilot_interrupt_time() : 0;
  pilot_unlock(&g_device_lock);
  if (profile) {
    const uint64_t unlocked = pilot_interrupt_time();
    // Times divide by 10000 to give milliseconds, so only calls longer than 50 ms are reported.
    if (unlocked - start > 500000)
      std::fprintf(stderr,
                   "[GRAPHICS PHASES] name=%s lock_ms=%.3f barrier_ms=%.3f implementation_ms=%.3f unlock_ms=%.3f\n",
                   entry_name(index), double(locked - start) / 10000.0, double(barrier - locked) / 10000.0,
                   double(handled - barrier) / 10000.0, double(unlocked - handled) / 10000.0);
  }
  // Uses the saved frame, so changes a handler made to esp do not matter.
  pop_frame(frame, bytes);
}

}  // extern "C"
