// Runtime lock protocol, the state digest and the journaled clocks.
#include "runtime/core/runtime_locks.h"

#include <sched.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "runtime/core/core_memory.h"
#include "runtime/core/fatal_stop.h"
#include "runtime/core/guest_context.h"
#include "runtime/core/host/host_platform.h"
#include "runtime/core/session_hooks.h"

namespace {

// Routes acquisitions of one designated mutex through the session journal and supplies the digests
// and clock readings that the journal compares. Taking that lock means admission, then the host
// mutex, then publication, and a condition wait repeats those steps for the reacquisition hidden
// in its sleep. The calling thread's guest context carries both the held-lock mark that steers the
// wait and the running session hash that seeds the CPU digest. Interrupt and system time pass
// through the journal as well, while the raw performance counter does not.
std::atomic<pilot_runtime_lock*> g_observed{nullptr};
std::atomic<int64_t> g_system_time_offset{0};

pilot_ownership_timing g_timing{};

// Host lock failures abort inside the host layer.
void host_lock_or_abort(pilot_runtime_lock* lock) { host_lock_exclusive(lock); }
void host_unlock_or_abort(pilot_runtime_lock* lock) { host_unlock_exclusive(lock); }

int sleep_on(pilot_condition* condition, pilot_runtime_lock* lock, uint32_t timeout_ms) {
  return host_condition_sleep(condition, lock, timeout_ms, 0);
}

}  // namespace

uint32_t pilot_core_last_error() { return host_get_last_error(); }
void pilot_core_set_last_error(uint32_t value) { host_set_last_error(value); }

void pilot_set_observed_lock(pilot_runtime_lock* lock) { g_observed.store(lock, std::memory_order_release); }
pilot_runtime_lock* pilot_observed_lock() { return g_observed.load(std::memory_order_acquire); }

// Admission comes before the host mutex, so a thread still waiting for its recorded turn does not
// hold the mutex that the thread ahead of it needs.
void pilot_lock(pilot_runtime_lock* lock) {
  // Decided once, so admission and publication stay paired even if another lock is designated
  // while this thread waits for the mutex.
  const bool observed = lock == g_observed.load(std::memory_order_acquire);
  if (observed) pilot_core_session_owner_lock_admit(PILOT_OWNER_LOCK_OBSERVED);
  host_lock_or_abort(lock);
  if (observed) {
    pilot_guest_ctx.held_owner_lock = lock;
    pilot_core_session_owner_lock_publish(PILOT_OWNER_LOCK_OBSERVED);
  }
}

void pilot_unlock(pilot_runtime_lock* lock) {
  // Cleared while the mutex is still held. Releasing some other lock leaves the mark of the
  // observed one alone.
  if (pilot_guest_ctx.held_owner_lock == lock) pilot_guest_ctx.held_owner_lock = nullptr;
  host_unlock_or_abort(lock);
}

int pilot_condition_wait(pilot_condition* condition, pilot_runtime_lock* lock, uint32_t timeout_ms) {
  if (pilot_guest_ctx.held_owner_lock != lock) return sleep_on(condition, lock, timeout_ms);
  // The sleep lets the mutex go, so the mark must not claim it meanwhile.
  pilot_guest_ctx.held_owner_lock = nullptr;
  const int result = sleep_on(condition, lock, timeout_ms);
  // The admission and lock calls below may change the last error, which callers read to tell a
  // time-out from a failure.
  const uint32_t kept_error = host_get_last_error();
  // In a replay the host returns the mutex in its own wake order, so it is dropped and taken again
  // after admission to follow the recorded order. Guarded state can change in that gap, so callers
  // must test their condition again.
  if (pilot_core_session_mode() == 2) {
    host_unlock_or_abort(lock);
    pilot_core_session_owner_lock_admit(PILOT_OWNER_LOCK_OBSERVED);
    host_lock_or_abort(lock);
  }
  pilot_guest_ctx.held_owner_lock = lock;
  pilot_core_session_owner_lock_publish(PILOT_OWNER_LOCK_OBSERVED);
  host_set_last_error(kept_error);
  return result;
}

uint64_t pilot_fnv1a64(uint64_t state, const void* data, uint64_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // Hashing two pieces in a row equals hashing them joined, and length 0 returns the state
  // unchanged.
  for (uint64_t i = 0; i < length; ++i) state = (state ^ p[i]) * PILOT_FNV_PRIME;
  return state;
}

namespace {
uint64_t fnv_u32(uint64_t h, uint32_t v) {
  // Lowest byte first whatever the host order: 0x01020304 is hashed as 04 03 02 01.
  uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  return pilot_fnv1a64(h, b, 4);
}
uint64_t fnv_u64(uint64_t h, uint64_t v) {
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = uint8_t(v >> (8 * i));
  return pilot_fnv1a64(h, b, 8);
}
}  // namespace

uint64_t pilot_cpu_state_hash() {
  pilot_guest_context& c = pilot_guest_ctx;
  uint64_t h = c.session_hash;
  // The order of these words is part of the digest, so moving one changes every digest and no
  // longer matches existing recordings.
  const uint32_t words[17] = {c.eax,
                              c.ecx,
                              c.edx,
                              c.esp,
                              c.ebx,
                              c.esi,
                              c.edi,
                              c.ebp_frame,
                              c.fs_base,
                              c.ebp,
                              c.unresolved_esp,
                              c.unresolved_kind,
                              c.x87_top,
                              static_cast<uint32_t>(c.x87_last_compare),
                              c.direction_flag,
                              c.x87_control,
                              c.x87_status};
  for (uint32_t w : words) h = fnv_u32(h, w);
  h = pilot_fnv1a64(h, c.x87_regs, sizeof c.x87_regs);
  for (unsigned i = 0; i < 8; ++i) h = pilot_fnv1a64(h, pilot_ctx_xmm(c, i), 16);
  for (unsigned i = 0; i < 8; ++i) h = fnv_u64(h, pilot_ctx_mmx(c, i));
  return h;
}

void pilot_session_observe_device(uint64_t key, const void* data, uint64_t length) {
  if (!pilot_session_active) return;
  if (pilot_guest_ctx.sched_in_guest == 0) {
    pilot_core_session_verify(14, key, data, length);
    return;
  }
  uint64_t h = pilot_guest_ctx.session_hash;
  // Key and length go in ahead of the bytes, so the same data under another key or split
  // differently changes the hash. The result reaches the journal later, in the digest of the
  // thread's next turn record.
  h = fnv_u64(h, 0x5352564345564944ull);
  h = fnv_u64(h, key);
  h = fnv_u64(h, length);
  h = pilot_fnv1a64(h, data, length);
  pilot_guest_ctx.session_hash = h;
}

void pilot_session_observe_memory_map(uint64_t frame) {
  if (!pilot_guest_reserved()) pilot_stop("session memory map observation failed", 0);
  const uint64_t base = reinterpret_cast<uint64_t>(pilot_guest_base_runtime);
  uint64_t map_hash = PILOT_FNV_BASIS, sampled = 0, offset = 0;
  // Moves the 16-byte sample through the page: frame 3 samples at byte 48, frame 255 at 4080, and
  // frame 256 starts again at 0.
  const uint64_t sample_at = (frame % 256) * 16;
  for (;;) {
    pilot_host_region r;
    if (!pilot_host_query_region(base + offset, &r) || r.size == 0)
      pilot_stop("session memory map observation failed", static_cast<uint32_t>(offset));
    uint64_t end = r.base + r.size - base;
    if (end > PILOT_GUEST_SPACE_BYTES) end = PILOT_GUEST_SPACE_BYTES;
    // Without progress the loop would query the same region forever.
    if (end <= offset) pilot_stop("session memory map did not advance", static_cast<uint32_t>(offset));
    // Offsets rather than host addresses are hashed, so the digest does not depend on where guest
    // memory was reserved.
    const uint64_t rec[4] = {offset, end, r.state, r.protection};
    for (uint64_t v : rec) map_hash = fnv_u64(map_hash, v);
    if (pilot_host_region_readable(r)) {
      // Pages of this region, as guest offsets, aligned to the page grid.
      for (uint64_t page = offset & ~uint64_t(PILOT_GUEST_PAGE - 1); page < end; page += PILOT_GUEST_PAGE) {
        const uint64_t from = page + sample_at;
        // The first page is rounded down and may start before the region. A sample must lie wholly
        // inside, or it would read a neighbour that may be unreadable.
        if (from < offset || from + 16 > end) continue;
        map_hash = pilot_fnv1a64(map_hash, pilot_guest_base_runtime + from, 16);
        sampled += 16;
      }
    }
    if (r.base + r.size - base >= PILOT_GUEST_SPACE_BYTES) {
      const uint64_t record[4] = {frame, map_hash, pilot_cpu_state_hash(), sampled};
      pilot_core_session_verify(12, frame, record, sizeof record);
      return;
    }
    offset = end;
  }
}

uint64_t pilot_perf_counter_ns() {
  int64_t count = 0;
  host_query_performance_counter(&count);
  return uint64_t(count);
}

void pilot_sched_note_admission() {
  const uint64_t now = pilot_perf_counter_ns();
  g_timing.last_admission_ns = now;
  if (g_timing.first_admission_ns == 0) g_timing.first_admission_ns = now;
}

void pilot_sched_account_ownership(uint32_t actor) {
  const uint64_t now = pilot_perf_counter_ns();
  // Counts 0 when the clock has not moved past the admission, since the unsigned difference would
  // wrap.
  const uint64_t period = now > g_timing.last_admission_ns ? now - g_timing.last_admission_ns : 0;
  if (actor <= 64)
    g_timing.guest_ns += period;
  else if (actor == PILOT_ACTOR_AUDIO_MIXER)
    g_timing.dsp_ns += period;
  else
    g_timing.device_ns += period;
}

pilot_ownership_timing pilot_ownership_timing_snapshot() { return g_timing; }

uint64_t pilot_interrupt_time() {
  // Nanoseconds to 100 ns units: count / 1e9 * 1e7 + (count mod 1e9) * 1e7 / 1e9.
  const uint64_t count = pilot_perf_counter_ns();
  constexpr uint64_t freq = 1000000000ull;
  // Multiplying the whole count by 10000000 would overflow after about 31 minutes. A count of
  // 2500000050 gives 20000000 + 5000000 = 25000000.
  const uint64_t value = (count / freq) * 10000000ull + (count % freq) * 10000000ull / freq;
  return pilot_core_session_observe_u64(1, 0, value);
}

void pilot_system_time_offset_store(int64_t offset) { g_system_time_offset.store(offset); }
int64_t pilot_system_time_offset_load() { return g_system_time_offset.load(); }

uint64_t pilot_system_time_apply_offset(int64_t offset, uint64_t t) {
  if (offset >= 0) {
    const uint64_t cap = 0x7FFFFFFFFFFFFFFFull;
    const uint64_t o = static_cast<uint64_t>(offset);
    // Testing t first keeps cap - t from wrapping.
    if (t > cap || o > cap - t) return cap;
    return t + o;
  }
  const uint64_t neg = static_cast<uint64_t>(-(offset + 1)) + 1;  // |offset| without overflow
  return t < neg ? 0 : t - neg;
}

uint64_t KeQuerySystemTime() {
  const int64_t offset = g_system_time_offset.load();
  uint64_t now = 0;
  host_system_time_100ns(&now);
  // The journal observes the host time before the offset is added, so the offset is not part of
  // this observation.
  const uint64_t t = pilot_core_session_observe_u64(2, 0, now);
  return pilot_system_time_apply_offset(offset, t);
}
