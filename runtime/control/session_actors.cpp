// The journal's face toward the runtime: device ownership through the
// scheduler's hooks, observation entry points, owner locks and turns.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

#include "session_state.h"

namespace {

// Gate for the hook and observation entry points: with no session they skip the journal and leave
// live values as they are.
bool session_active() { return pilot_session_mode_word.load(std::memory_order_acquire) != pilot_session_mode_off; }

// Ends the calling actor's activity entry once its exchange is over. Actor ids are sparse (file
// completions start at 0x10000, a thread that is no actor has 0xFFFFFFFF), so the id must be
// bounded before it serves as an index.
void clear_activity(pilot_session_state& s) {
  uint32_t actor = pilot_session_current_actor();
  if (actor < pilot_session_activity_slots) s.activity[actor].active.store(0);
}

// A stop raised on this thread while it reports the stop context must not
// report again (the reporter takes locks and finishes the journal).
thread_local bool t_reporting_stop = false;

// The token of the asynchronous ownership this thread entered through the
// journal and has not left (0: none).
thread_local uint32_t t_async_token = 0;

}  // namespace

// ---- hooks ------------------------------------------------------------------

void pilot_session_set_async_owner_hooks(pilot_session_async_enter_hook enter, pilot_session_async_leave_hook leave) {
  pilot_session_state& s = pilot_session_instance();
  s.async_enter.store(enter);
  s.async_leave.store(leave);
}

void pilot_session_set_presentation_hook(pilot_session_presentation_hook enter) {
  pilot_session_instance().presentation_enter.store(enter);
}

void pilot_session_set_blocking_hooks(pilot_session_before_block_hook before, pilot_session_after_block_hook after) {
  pilot_session_state& s = pilot_session_instance();
  s.before_block.store(before);
  s.after_block.store(after);
}

void pilot_session_set_stop_context_hook(pilot_session_stop_context_hook reporter) {
  pilot_session_instance().stop_context.store(reporter);
}

// Six separate loads, not one snapshot: a setter running at the same moment can leave old and new
// hooks mixed in the result.
pilot_session_hooks pilot_session_installed_hooks() {
  const pilot_session_state& s = pilot_session_instance();
  return {s.async_enter.load(),  s.async_leave.load(), s.presentation_enter.load(),
          s.before_block.load(), s.after_block.load(), s.stop_context.load()};
}

uint32_t pilot_session_enter_async_owner(uint32_t actor) {
  pilot_session_state& s = pilot_session_instance();
  // The actor is set before the mode is looked at, so the thread carries its id even when no
  // session is open and no hook runs.
  pilot_session_set_actor(actor);
  // The pointer is loaded once into a local, so the null test and the call see the same hook even
  // if a setter runs in between.
  auto enter = s.async_enter.load();
  // Token 0 means that no ownership was taken, and leaving with 0 does nothing. Callers can
  // therefore pair enter and leave without asking for the mode.
  const uint32_t token = session_active() && enter ? enter(actor) : 0;
  t_async_token = token;
  return token;
}

void pilot_session_leave_async_owner(uint32_t token) {
  auto leave = pilot_session_instance().async_leave.load();
  // No mode test here: a nonzero token shows that the enter hook ran, so the ownership must be
  // given back whatever the mode is by now.
  if (token && leave) leave(token);
  // Cleared only after the hook returns, so pilot_session_holds_async_owner still answers true
  // while the leave hook runs.
  if (token) t_async_token = 0;
}

bool pilot_session_holds_async_owner() { return t_async_token != 0; }

// Unlike the asynchronous enter, this leaves t_async_token alone, so
// pilot_session_holds_async_owner does not report presentation ownership.
uint32_t pilot_session_enter_presentation_owner(uint32_t actor) {
  pilot_session_state& s = pilot_session_instance();
  pilot_session_set_actor(actor);
  auto enter = s.presentation_enter.load();
  return session_active() && enter ? enter(actor) : 0;
}

uint32_t pilot_session_begin_blocking() {
  pilot_session_state& s = pilot_session_instance();
  auto before = s.before_block.load();
  return session_active() && before ? before() : 0;
}

void pilot_session_end_blocking(uint32_t token) {
  auto after = pilot_session_instance().after_block.load();
  if (token && after) after(token);
}

void pilot_session_report_stop_context(const char* reason, uint32_t value) {
  auto reporter = pilot_session_instance().stop_context.load();
  // The flag is per thread: a nested report on this thread is dropped, while another thread can
  // still make its own.
  if (!reporter || t_reporting_stop) return;
  t_reporting_stop = true;
  reporter(reason, value);
  t_reporting_stop = false;
}

// ---- observations -------------------------------------------------------------

void pilot_session_observe(uint32_t tag, uint64_t argument, void* buffer, size_t length) {
  if (!session_active()) return;
  pilot_session_state& s = pilot_session_instance();
  try {
    pilot_session_exchange(tag, argument, buffer, length, false);
  } catch (...) {
    // pilot_session_divergence does not return, so the line that marks the recording incomplete is
    // reached only outside replay. A failed recording lets the run go on; a failed replay ends it.
    if (pilot_session_mode_word.load() == pilot_session_mode_replay)
      pilot_session_divergence("observation exception", 0);
    pilot_session_record_incomplete("observation allocation failed");
  }
  // Reached after a normal exchange and after a failed recording alike, so the entry does not stay
  // active once the call is over.
  clear_activity(s);
}

void pilot_session_verify(uint32_t tag, uint64_t argument, const void* buffer, size_t length) {
  if (!session_active()) return;
  pilot_session_state& s = pilot_session_instance();
  try {
    // Verification only reads the live bytes.
    pilot_session_exchange(tag, argument, const_cast<void*>(buffer), length, true);
  } catch (...) {
    if (pilot_session_mode_word.load() == pilot_session_mode_replay)
      pilot_session_divergence("verification exception", 0);
    pilot_session_record_incomplete("verification allocation failed");
  }
  clear_activity(s);
}

uint64_t pilot_session_observe_u64(uint32_t tag, uint64_t argument, uint64_t value) {
  // A thread that is no actor gets its live value back at once, in replay too.
  if (!session_active() || pilot_session_current_actor() == pilot_session_no_actor) return value;
  pilot_session_state& s = pilot_session_instance();
  uint8_t bytes[8];
  // Fixed little-endian bytes keep the journaled value independent of the host's byte order.
  pilot_put_u64(bytes, value);
  try {
    pilot_session_exchange(tag, argument, bytes, sizeof bytes, false);
  } catch (...) {
    if (pilot_session_mode_word.load() == pilot_session_mode_replay)
      pilot_session_divergence("observation exception", 0);
    pilot_session_record_incomplete("observation allocation failed");
  }
  clear_activity(s);
  // In replay the exchange has overwritten the bytes: with a live value of 5 and a recorded 7, the
  // caller gets 7. Otherwise the live value is returned, also when recording it failed.
  return pilot_session_mode_word.load() == pilot_session_mode_replay ? pilot_get_u64(bytes) : value;
}

// ---- owner locks --------------------------------------------------------------

void pilot_session_owner_lock_admit(uint32_t lock) {
  uint32_t actor = pilot_session_current_actor();
  // Recording needs no admission, since the order is captured by the publish call once the mutex
  // is taken. Only replay has to hold actors back.
  if (pilot_session_mode_word.load() != pilot_session_mode_replay || actor == pilot_session_no_actor) return;
  pilot_session_state& s = pilot_session_instance();
  // The range keeps journal ids apart: lock 1 maps to 0xFFFF0001 and lock 0xFFFD to 0xFFFFFFFD,
  // while 0xFFFE would land on the turn journal's id.
  if (!pilot_owner_lock_valid(lock)) pilot_session_divergence("invalid logical owner lock", lock);
  try {
    std::unique_lock<std::mutex> g(s.owner_lock_lock);
    pilot_session_progress progress = pilot_session_progress::start();
    // Whichever waiter finds the entry empty reads the next admission on behalf of all. Say lock 2
    // was recorded for actor 5, then 67, and 67 arrives first: it reads 5, stores it and waits.
    // Actor 5 finds itself admitted, takes the mutex and publishes, which empties the entry; 67
    // then wakes and reads its own admission.
    for (;;) {
      pilot_session_owner_lock& entry = s.owner_locks[lock];
      // The admission stays held on return. Only the publish call clears it, so no other actor is
      // admitted between this return and the taking of the mutex.
      if (entry.admission_held && entry.admitted_actor == actor) return;
      if (!entry.admission_held && !entry.exhausted) {
        uint8_t payload[4];
        if (pilot_session_read_record(pilot_owner_lock_journal(lock), pilot_tag_owner_lock, lock, payload,
                                      sizeof payload, nullptr)) {
          entry.admission_held = true;
          entry.admitted_actor = pilot_get_u32(payload);
          if (entry.admitted_actor == actor) return;
        } else {
          // Remembered so that later rounds do not read past the end; the actor then waits until
          // the progress check gives up.
          entry.exhausted = true;
        }
      }
      if (!progress.alive()) {
        // Name the actor the recording let in next: it is the one that never came.
        if (entry.admission_held)
          std::fprintf(stderr, "[SESSION REPLAY OWNER LOCK] lock=%u waiting=%u next_admission=%u\n", lock, actor,
                       entry.admitted_actor);
        else
          std::fprintf(stderr, "[SESSION REPLAY OWNER LOCK] lock=%u waiting=%u next_admission=none\n", lock, actor);
        pilot_session_dump_activity();
        pilot_session_divergence("owner lock could not reach recorded admission", lock);
      }
      // The wait releases the lock so that others can be admitted or publish. The time limit
      // brings the progress check round even without a notification, and covers one from
      // pilot_session_turn, which notifies without holding this lock.
      s.owner_lock_progress.wait_for(g, std::chrono::milliseconds(100));
    }
  } catch (...) {
    pilot_session_divergence("owner-lock admission exception", lock);
  }
}

// Must be called with the designated mutex held: that is what makes the order of the records the
// order of the acquisitions.
void pilot_session_owner_lock_publish(uint32_t lock) {
  uint32_t mode = pilot_session_mode_word.load();
  uint32_t actor = pilot_session_current_actor();
  if (mode == pilot_session_mode_off || actor == pilot_session_no_actor) return;
  pilot_session_state& s = pilot_session_instance();
  if (!pilot_owner_lock_valid(lock)) pilot_session_divergence("invalid logical owner lock", lock);
  if (mode == pilot_session_mode_record) {
    try {
      uint8_t payload[4];
      pilot_put_u32(payload, actor);
      pilot_session_append_record(pilot_owner_lock_journal(lock), pilot_tag_owner_lock, lock, payload, sizeof payload);
    } catch (...) {
      pilot_session_record_incomplete("owner-lock publication failed");
    }
    return;
  }
  try {
    {
      std::lock_guard<std::mutex> g(s.owner_lock_lock);
      pilot_session_owner_lock& entry = s.owner_locks[lock];
      // In replay each publish must follow an admission of the same actor; a caller that skipped
      // the admit call ends the run here.
      if (!entry.admission_held || entry.admitted_actor != actor)
        pilot_session_divergence("owner lock was not admitted", lock);
      entry.admission_held = false;
    }
    // All locks share this condition variable, so waking a single thread could pick a waiter for
    // another lock.
    s.owner_lock_progress.notify_all();
  } catch (...) {
    pilot_session_divergence("owner-lock publication exception", lock);
  }
}

// ---- turns --------------------------------------------------------------------

namespace {

// The four fields fill all 24 bytes (offsets 0, 4, 8 and 16), so pilot_session_turn can compare
// whole records with memcmp.
void encode_turn(uint8_t* out, const pilot_session_turn_record& t) {
  pilot_put_u32(out + pilot_turn_owner, t.owner);
  pilot_put_u32(out + pilot_turn_kind, t.kind);
  pilot_put_u64(out + pilot_turn_counter, t.counter);
  pilot_put_u64(out + pilot_turn_digest, t.digest);
}

pilot_session_turn_record decode_turn(const uint8_t* in) {
  return {pilot_get_u32(in + pilot_turn_owner), pilot_get_u32(in + pilot_turn_kind),
          pilot_get_u64(in + pilot_turn_counter), pilot_get_u64(in + pilot_turn_digest)};
}

// With the turn lock held.
bool peek_locked(pilot_session_state& s) {
  // A record read ahead stays here until pilot_session_turn consumes it, so repeated peeks give
  // the same turn and the journal moves on by one record per turn.
  if (s.turn_peeked) return true;
  if (s.turns_exhausted) return false;
  if (pilot_session_read_record(pilot_journal_turns, pilot_tag_turn, 0, s.peeked_turn, sizeof s.peeked_turn, nullptr)) {
    s.turn_peeked = true;
    return true;
  }
  s.turns_exhausted = true;
  return false;
}

}  // namespace

void pilot_session_turn(const pilot_session_turn_record* record) {
  uint32_t mode = pilot_session_mode_word.load();
  if (mode == pilot_session_mode_off || !record) return;
  pilot_session_state& s = pilot_session_instance();
  uint8_t bytes[pilot_turn_bytes];
  encode_turn(bytes, *record);
  if (mode == pilot_session_mode_record) {
    try {
      pilot_session_append_record(pilot_journal_turns, pilot_tag_turn, 0, bytes, sizeof bytes);
    } catch (...) {
      pilot_session_record_incomplete("schedule allocation failed");
    }
  } else {
    try {
      std::lock_guard<std::mutex> g(s.turn_lock);
      // peek_locked has to come first because it fills peeked_turn. A missing record counts as a
      // difference, and so does one changed field, such as kind 3 where kind 2 was recorded.
      if (!peek_locked(s) || std::memcmp(s.peeked_turn, bytes, sizeof bytes) != 0)
        pilot_session_divergence("CPU/device turn or state digest differs", 0);
      // This consumes the turn: the next peek reads a new record.
      s.turn_peeked = false;
    } catch (...) {
      pilot_session_divergence("schedule write exception", 0);
    }
  }
  // Counted in both modes, and also when the append failed while recording.
  s.turn_counter.fetch_add(1);
  // Waiters for owner locks measure progress by turns.
  s.owner_lock_progress.notify_all();
}

bool pilot_session_peek_turn(pilot_session_turn_record* out) {
  // False stands for three cases: not replaying, no output given, or no turns left. The output is
  // written only when the result is true.
  if (pilot_session_mode_word.load() != pilot_session_mode_replay || !out) return false;
  pilot_session_state& s = pilot_session_instance();
  try {
    std::lock_guard<std::mutex> g(s.turn_lock);
    if (!peek_locked(s)) return false;
    *out = decode_turn(s.peeked_turn);
    return true;
  } catch (...) {
    pilot_session_divergence("schedule read exception", 0);
  }
}

uint64_t pilot_session_turn_count() { return pilot_session_instance().turn_counter.load(); }
