// The core's calls into the session journal through the installed table.
#include "runtime/core/session_hooks.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {
// Forwards the core's session calls to the installed journal's function pointers. Where a pointer
// is null it answers as if no session ran, with zero, the live value or no action, except that a
// divergence still ends the process. The table is copied on install and read without a lock, so it
// has to be in place before other threads call in. The actor id falls back to a per-thread
// variable, and the stop path's drain routine is kept apart in an atomic pointer.
pilot_session_ops g_ops{};
std::atomic<void (*)()> g_drain{nullptr};
// Actor id used while no journal is installed.
thread_local uint32_t t_local_actor = PILOT_ACTOR_NONE;
}  // namespace

// Passing null empties the table, which puts every operation back to its no-session answer.
void pilot_session_install_ops(const pilot_session_ops* ops) { g_ops = ops ? *ops : pilot_session_ops{}; }
const pilot_session_ops* pilot_session_installed_ops() { return &g_ops; }

void pilot_stop_set_drain_hook(void (*drain)()) { g_drain.store(drain); }
pilot_stop_drain_hook pilot_stop_installed_drain_hook() { return g_drain.load(); }

// Used by the stop path; not in the header because only the core runs it.
void pilot_core_stop_drain() {
  // The pointer is loaded once into a local, so a hook cleared between the test and the call
  // cannot become a null call.
  if (auto d = g_drain.load()) d();
}

uint32_t pilot_core_session_mode() { return g_ops.mode ? g_ops.mode() : 0; }

void pilot_core_session_set_actor(uint32_t actor) {
  // Setter and getter fall back separately, so a table has to supply both or neither for an actor
  // set here to be read back.
  if (g_ops.set_actor)
    g_ops.set_actor(actor);
  else
    t_local_actor = actor;
}

uint32_t pilot_core_session_current_actor() { return g_ops.current_actor ? g_ops.current_actor() : t_local_actor; }

void pilot_core_session_turn(const pilot_turn_record* record) {
  if (g_ops.turn) g_ops.turn(record);
}

int pilot_core_session_peek_turn(pilot_turn_record* out) { return g_ops.peek_turn ? g_ops.peek_turn(out) : 0; }

uint64_t pilot_core_session_turn_count() { return g_ops.turn_count ? g_ops.turn_count() : 0; }

uint64_t pilot_core_session_observe_u64(uint32_t tag, uint64_t argument, uint64_t value) {
  // Callers have to go on with the returned value, since the journal may answer with something
  // other than the live one.
  return g_ops.observe_u64 ? g_ops.observe_u64(tag, argument, value) : value;
}

void pilot_core_session_observe(uint32_t tag, uint64_t argument, void* data, uint64_t length) {
  if (g_ops.observe) g_ops.observe(tag, argument, data, length);
}

void pilot_core_session_verify(uint32_t tag, uint64_t argument, const void* data, uint64_t length) {
  if (g_ops.verify) g_ops.verify(tag, argument, data, length);
}

uint32_t pilot_core_session_enter_async_owner(uint32_t actor) {
  if (g_ops.enter_async_owner) return g_ops.enter_async_owner(actor);
  pilot_core_session_set_actor(actor);
  return 0;
}

void pilot_core_session_leave_async_owner(uint32_t token) {
  if (g_ops.leave_async_owner) g_ops.leave_async_owner(token);
}

uint32_t pilot_core_session_begin_blocking() { return g_ops.begin_blocking ? g_ops.begin_blocking() : 0; }

void pilot_core_session_end_blocking(uint32_t token) {
  if (g_ops.end_blocking) g_ops.end_blocking(token);
}

void pilot_core_session_owner_lock_admit(uint32_t lock_id) {
  if (g_ops.owner_lock_admit) g_ops.owner_lock_admit(lock_id);
}

void pilot_core_session_owner_lock_publish(uint32_t lock_id) {
  if (g_ops.owner_lock_publish) g_ops.owner_lock_publish(lock_id);
}

void pilot_core_session_divergence(const char* reason, uint64_t sequence) {
  if (g_ops.divergence) g_ops.divergence(reason, sequence);
  // The journal's exit must not return; end the same way if it does or is absent.
  std::fprintf(stderr, "[SESSION REPLAY DIVERGENCE] actor=%08x sequence=%llu reason=%s\n",
               pilot_core_session_current_actor(), static_cast<unsigned long long>(sequence), reason);
  // _exit does not flush stdio, so this has to come first.
  std::fflush(stderr);
  _exit(3);
}

void pilot_core_session_dump_activity() {
  if (g_ops.dump_activity) g_ops.dump_activity();
}

void pilot_core_session_mark_stopping() {
  if (g_ops.mark_stopping) g_ops.mark_stopping();
}

void pilot_core_session_finish() {
  if (g_ops.finish) g_ops.finish();
}
