// The graphics call frame and the service wrapper (see d3d8.h): each entry
// runs on a canonical stdcall frame in the thread's frame page, and the
// frame pops the title's own arguments afterwards.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "runtime/core/host/host_platform.h"
#include "runtime/core/memory/guest_memory.h"
#include "runtime/core/runtime_locks.h"
#include "runtime/core/scheduler.h"
#include "runtime/core/session_hooks.h"
#include "runtime/d3d8/layer.h"

namespace d3d8 {

inline constexpr uint32_t ENTRY_RELEASE = 10, ENTRY_VBLANK = 12, ENTRY_RESET = 16, ENTRY_CREATE = 32, ENTRY_SWAP = 110;
// Times are in units of 1/10000 ms, as the reports' division shows, so 500000 is 50 ms.
inline constexpr uint64_t SLOW_UNITS = 500000;
inline constexpr uint32_t PROFILE_FRAMES = 30;
// Sizes both the time array and the name table in profile_report; a phase passed to
// profile_draw_phase must be below it.
inline constexpr uint32_t DRAW_PHASES = 7;

// Per-thread frame state beside the context's depth and page.
struct thread_frames {
  int32_t profile = -1;  // -1 undecided, 0 off, 1 on
  // Entry index plus one, so that 0 can mean the search has not run yet.
  uint32_t block_cache = 0;
  uint32_t saved_esp[PILOT_D3D8_FRAME_DEPTH] = {};
  // 0 until the first timed call finishes, which then sets it to its own start time.
  uint64_t window_start = 0;
  uint64_t entry_time[PILOT_D3D8_ENTRIES] = {};
  uint64_t phase_time[DRAW_PHASES] = {};
  uint32_t draw_count = 0;
  uint32_t frames = 0;
  uint32_t entry_calls[PILOT_D3D8_ENTRIES] = {};
};
// Constant initialization lets every thread start with these values without running a constructor,
// and being per thread the counters need no lock.
thread_local constinit thread_frames t_frames;

// Decided once per thread; only the exact value "1" turns profiling on.
int thread_profile() {
  if (t_frames.profile < 0) {
    const char* v = std::getenv("PLOV_PILOT_SERVICE_PROFILE");
    t_frames.profile = (v && v[0] == '1' && v[1] == 0) ? 1 : 0;
  }
  return t_frames.profile;
}

// The draw path's share of the profile: time per phase and draws counted.
void profile_draw_phase(uint32_t phase, uint64_t elapsed) { t_frames.phase_time[phase] += elapsed; }
void profile_draw_counted() { ++t_frames.draw_count; }

// The title's stack pointer from before the innermost graphics call, or 0 outside one. At depth 2
// it is saved_esp[1].
uint32_t innermost_saved_esp() {
  const uint32_t depth = pilot_guest_ctx.graphics_frame_depth;
  return depth ? t_frames.saved_esp[depth - 1] : 0;
}

bool in_interrupt() {
  const pilot_guest_context& c = pilot_guest_ctx;
  return c.sched_in_guest && c.sched_slot == PILOT_SCHED_INTERRUPT_SLOT;
}

namespace {

bool is_blocking(uint32_t index) {
  return index == ENTRY_RELEASE || index == ENTRY_VBLANK || index == ENTRY_RESET || index == ENTRY_CREATE ||
         index == ENTRY_SWAP || index == pilot_graphics_block_entry_index();
}

// Prints one window of totals for this thread, then clears them and starts the next window at end.
void profile_report(uint64_t end) {
  thread_frames& t = t_frames;
  const unsigned long thread = host_current_thread_id();
  uint64_t service = 0, calls = 0;
  for (uint32_t i = 0; i < PILOT_D3D8_ENTRIES; ++i) service += t.entry_time[i], calls += t.entry_calls[i];
  const uint64_t wall = end - t.window_start;
  // A nested call's time is also part of its caller's, so the service total can exceed wall time.
  // The unsigned subtraction would then wrap, hence the clamp to 0.
  const uint64_t outside = service > wall ? 0 : wall - service;
  std::fprintf(
      stderr, "[GRAPHICS PROFILE] thread=%lu frames=%u wall_ms=%.3f service_ms=%.3f outside_ms=%.3f calls=%u\n", thread,
      t.frames, double(wall) / 10000.0, double(service) / 10000.0, double(outside) / 10000.0, uint32_t(calls));
  static const char* const phases[DRAW_PHASES] = {"pixel_target", "vertices", "textures", "deferred_state",
                                                  "shader",       "submit",   "capture"};
  for (uint32_t p = 0; p < DRAW_PHASES; ++p)
    std::fprintf(stderr, "[GRAPHICS PROFILE DRAW] thread=%lu phase=%s calls=%u elapsed_ms=%.3f\n", thread, phases[p],
                 t.draw_count, double(t.phase_time[p]) / 10000.0);
  for (uint32_t i = 0; i < PILOT_D3D8_ENTRIES; ++i)
    if (t.entry_calls[i])
      std::fprintf(stderr, "[GRAPHICS PROFILE METHOD] thread=%lu name=%s calls=%u elapsed_ms=%.3f\n", thread,
                   entry_name(i), t.entry_calls[i], double(t.entry_time[i]) / 10000.0);
  std::memset(t.entry_time, 0, sizeof t.entry_time);
  std::memset(t.phase_time, 0, sizeof t.phase_time);
  std::memset(t.entry_calls, 0, sizeof t.entry_calls);
  t.draw_count = 0;
  t.frames = 0;
  t.window_start = end;
}

}  // namespace
}  // namespace d3d8

extern "C" {

// Finds the entry by name once per thread and caches its index plus one. If the name is not found,
// the preset value stays and the answer remains 131.
uint32_t pilot_graphics_block_entry_index() {
  using namespace d3d8;
  if (t_frames.block_cache) return t_frames.block_cache - 1;
  t_frames.block_cache = 132;  // a nested call during the search answers 131
  const uint32_t count =
      pilot_graphics_entry_count < PILOT_D3D8_ENTRIES ? uint32_t(pilot_graphics_entry_count) : PILOT_D3D8_ENTRIES;
  for (uint32_t k = 1; k < count; ++k) {
    const char* name = pilot_graphics_entries[k].name;
    if (name && std::strcmp(name, "D3D_BlockOnResource") == 0) {
      t_frames.block_cache = k + 1;
      return k;
    }
  }
  return 131;
}

// Copies the return address and arguments into a frame of its own, runs the entry there, then pops
// the title's stack as a stdcall callee would. The checks also ensure that the final ESP,
// title_esp + bytes + 4, can't wrap.
void pilot_d3d8_abi_call(uint32_t index, const uint32_t* arguments, uint32_t count, uint32_t bytes) {
  using namespace d3d8;
  pilot_guest_context& c = pilot_guest_ctx;
  // The thunk's own byte count must be the one the frame pops: a thunk whose
  // count and bytes disagree would otherwise pop the wrong amount.
  if (index >= PILOT_D3D8_ENTRIES || index >= pilot_graphics_entry_count || count > 32 ||
      4 * count != pilot_graphics_entries[index].argument_bytes || bytes != 4 * count || (count > 0 && !arguments) ||
      bytes % 4 != 0 || bytes > 256 || c.graphics_frame_depth >= PILOT_D3D8_FRAME_DEPTH || c.esp > 0xFFFFFFFBu - bytes)
    pilot_stop("invalid graphics ABI frame", index);
  // The frame page is allocated on the context's first graphics call and kept for later ones.
  if (c.graphics_frame_page == 0) {
    uint32_t base = 0, size = 0x1000;
    if (pilot_vm_commit_budgeted(&base, 0, &size, 0x3000, 4) != 0 || base == 0)
      pilot_stop("graphics ABI frame allocation failed", index);
    c.graphics_frame_page = base;
  }
  // The caller's EBX, ESI, EDI and EBP are kept here and put back afterwards, whatever the entry
  // leaves in them.
  const uint32_t ebx = c.ebx, esi = c.esi, edi = c.edi, ebp = c.ebp_frame;
  const uint32_t depth = c.graphics_frame_depth;
  const uint32_t title_esp = c.esp;
  t_frames.saved_esp[depth] = title_esp;
  c.graphics_frame_depth = depth + 1;
  // Each nesting level has its own 256 bytes, so depth 2 starts at page + 512. At most 32
  // arguments plus the return address take 132 bytes, which fits.
  const uint32_t frame = c.graphics_frame_page + 256 * depth;
  st32(frame, ld32(title_esp));
  if (bytes) std::memcpy(pilot_guest_ptr(frame + 4), arguments, bytes);
  c.esp = frame;
  pilot_graphics_service_call(index);
  // The entry must pop its return address and arguments: with three arguments ESP ends at frame +
  // 16. Anything else means it disagrees with the table about its argument size.
  if (c.esp != frame + bytes + 4) pilot_stop("graphics ABI canonical cleanup mismatch", index);
  c.ebx = ebx;
  c.graphics_frame_depth = depth;
  t_frames.saved_esp[depth] = 0;
  // The title's stack moves by the same amount: from 0x1000 with 12 argument bytes to 0x1010.
  c.esp = title_esp + bytes + 4;
  c.esi = esi;
  c.edi = edi;
  c.ebp_frame = ebp;
}

// Runs one entry with ESP at the return address and the arguments above it. Around the call it
// handles session observation, releasing the scheduler for blocking entries, timing, and the yield
// check at the end.
void pilot_graphics_service_call(uint32_t index) {
  using namespace d3d8;
  pilot_guest_context& c = pilot_guest_ctx;
  const bool blocking = is_blocking(index);
  const bool session = pilot_core_session_mode() != 0;
  const uint32_t bytes = pilot_graphics_entries[index].argument_bytes;
  if (session) {
    // Done in 64 bits so that an argument range running past the top of the 32-bit guest space is
    // caught instead of wrapping.
    const uint64_t at = uint64_t(c.esp) + 4;
    if (uint32_t(at) == 0 || at + bytes > (1ull << 32)) pilot_stop("invalid graphics guest range", uint32_t(at));
    // Arguments are observed before the entry runs, because the entry pops them. Bit 32 keeps
    // these keys apart from plain 32-bit values.
    pilot_session_observe_device((1ull << 32) | index, pilot_guest_ptr(uint32_t(at)), bytes);
  }
  // A non-zero token means the scheduler was released and must be reacquired after the entry;
  // non-blocking entries keep it throughout.
  const int token = blocking ? pilot_sched_release_for_block() : 0;
  // Calls made in interrupt context run untimed, even with profiling on.
  if (!thread_profile() || in_interrupt()) {
    pilot_graphics_entry(index);
  } else {
    thread_frames& t = t_frames;
    const uint64_t begin = pilot_interrupt_time();
    pilot_graphics_entry(index);
    // Taken before the scheduler is reacquired, so waiting to get it back does not count as
    // service time.
    const uint64_t end = pilot_interrupt_time();
    const uint64_t elapsed = end - begin;
    if (elapsed > SLOW_UNITS)
      std::fprintf(stderr, "[GRAPHICS SLOW] thread=%lu name=%s begin=%" PRIu64 " end=%" PRIu64 " elapsed_ms=%.3f\n",
                   (unsigned long)host_current_thread_id(), entry_name(index), begin, end, double(elapsed) / 10000.0);
    if (t.window_start == 0) t.window_start = begin;
    t.entry_time[index] += elapsed;
    t.entry_calls[index] += 1;
    // Only swaps count as frames, so a report comes out after every 30 timed swaps on this thread.
    if (index == ENTRY_SWAP && ++t.frames >= PROFILE_FRAMES) profile_report(end);
  }
  if (token) pilot_sched_reacquire();
  if (session && index == ENTRY_SWAP) pilot_session_observe_memory_map(g_device.swap_count);
  // In a session, each call counts towards the backedge limit and yields on reaching it.
  // Otherwise, or below the limit, a raised suspend flag causes the yield.
  if (session && ++c.backedge_count >= c.backedge_limit) {
    pilot_guest_yield();
  } else if (c.suspend_flag && __atomic_load_n(c.suspend_flag, __ATOMIC_RELAXED)) {
    pilot_guest_yield();
  }
}

}  // extern "C"
