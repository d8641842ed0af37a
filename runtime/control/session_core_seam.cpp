// The session journal's operations as the runtime core calls them (see
// session_journal.h).
#include "session_journal.h"

#include "runtime/core/session_hooks.h"

// The two records are copied field by field under different names. A field added to only one of
// them would normally change its size and stop the build here instead of being dropped in the
// copy.
static_assert(sizeof(pilot_turn_record) == sizeof(pilot_session_turn_record));

namespace {

pilot_session_turn_record to_journal(const pilot_turn_record& t) {
  return {t.slot_or_actor, t.kind, t.count, t.digest};
}

}  // namespace

pilot_session_ops pilot_session_journal_ops() {
  // Value-initialized, so an operation not assigned below stays zero. The lambdas capture nothing
  // and so convert to plain function pointers.
  pilot_session_ops ops{};
  ops.mode = [] { return pilot_session_mode(); };
  ops.set_actor = [](uint32_t actor) { pilot_session_set_actor(actor); };
  ops.current_actor = [] { return pilot_session_current_actor(); };
  ops.turn = [](const pilot_turn_record* record) {
    // The null test is needed here because the conversion dereferences the record before
    // pilot_session_turn can make its own check.
    if (!record) return;
    pilot_session_turn_record t = to_journal(*record);
    pilot_session_turn(&t);
  };
  ops.peek_turn = [](pilot_turn_record* out) -> int {
    pilot_session_turn_record t;
    // The journal fills a local record first, so the core's output is touched only when a turn was
    // found.
    if (!out || !pilot_session_peek_turn(&t)) return 0;
    *out = pilot_turn_record{t.owner, t.kind, t.counter, t.digest};
    return 1;
  };
  ops.turn_count = [] { return pilot_session_turn_count(); };
  ops.observe_u64 = [](uint32_t tag, uint64_t argument, uint64_t value) {
    return pilot_session_observe_u64(tag, argument, value);
  };
  ops.observe = [](uint32_t tag, uint64_t argument, void* data, uint64_t length) {
    pilot_session_observe(tag, argument, data, size_t(length));
  };
  ops.verify = [](uint32_t tag, uint64_t argument, const void* data, uint64_t length) {
    pilot_session_verify(tag, argument, data, size_t(length));
  };
  // The token must go back through leave_async_owner on the same thread, because the journal
  // remembers it per thread.
  ops.enter_async_owner = [](uint32_t actor) { return pilot_session_enter_async_owner(actor); };
  ops.leave_async_owner = [](uint32_t token) { pilot_session_leave_async_owner(token); };
  ops.begin_blocking = [] { return pilot_session_begin_blocking(); };
  ops.end_blocking = [](uint32_t token) { pilot_session_end_blocking(token); };
  ops.owner_lock_admit = [](uint32_t lock) { pilot_session_owner_lock_admit(lock); };
  ops.owner_lock_publish = [](uint32_t lock) { pilot_session_owner_lock_publish(lock); };
  ops.divergence = [](const char* reason, uint64_t sequence) { pilot_session_divergence(reason, sequence); };
  ops.dump_activity = [] { pilot_session_dump_activity(); };
  ops.mark_stopping = [] { pilot_session_mark_stopping(); };
  ops.finish = [] { pilot_session_finish(); };
  return ops;
}
