// The seam between the runtime core and the session journal.
//
// The scheduler, the runtime locks and the fatal stop need the journal's
// turn, observation and owner-lock operations, and so do the subsystems
// between the core and the journal (the kernel's file services journal host
// metadata and take the guest CPU for asynchronous completions), while the
// journal reaches the scheduler only through the hooks it is given. So that
// none of them links the journal, start-up installs one table of the
// journal's operations here; with no table installed every operation behaves
// as "no session" (mode 0, live values, nothing journaled).
#pragma once

#include <cstdint>

extern "C" {

// 24-byte turn record: one period of guest-CPU ownership.
struct pilot_turn_record {
  uint32_t slot_or_actor;
  uint32_t kind;  // 1 start, 2 yield, 3 block, 4 exit, 5 async release, 6 stop
  uint64_t count;
  uint64_t digest;
};
static_assert(sizeof(pilot_turn_record) == 24);

inline constexpr uint32_t PILOT_TURN_START = 1;
inline constexpr uint32_t PILOT_TURN_YIELD = 2;
inline constexpr uint32_t PILOT_TURN_BLOCK = 3;
inline constexpr uint32_t PILOT_TURN_EXIT = 4;
inline constexpr uint32_t PILOT_TURN_ASYNC_RELEASE = 5;
inline constexpr uint32_t PILOT_TURN_STOP = 6;

inline constexpr uint32_t PILOT_ACTOR_NONE = 0xFFFFFFFFu;
inline constexpr uint32_t PILOT_ACTOR_DISPATCHER = 66;
inline constexpr uint32_t PILOT_ACTOR_AUDIO_FEEDER = 67;
inline constexpr uint32_t PILOT_ACTOR_AUDIO_MIXER = 68;
// Asynchronous file operation n completes as actor PILOT_ACTOR_FILE_COMPLETION + n.
inline constexpr uint32_t PILOT_ACTOR_FILE_COMPLETION = 0x10000;

// The journal's operations as the core calls them. Any member may be null
// (treated as the no-session behaviour of that operation).
struct pilot_session_ops {
  uint32_t (*mode)();  // 0 off, 1 record, 2 replay
  void (*set_actor)(uint32_t actor);
  uint32_t (*current_actor)();
  void (*turn)(const pilot_turn_record* record);
  int (*peek_turn)(pilot_turn_record* out);  // 1 when a turn was copied out
  uint64_t (*turn_count)();
  uint64_t (*observe_u64)(uint32_t tag, uint64_t argument, uint64_t value);
  // Record: journals the bytes; replay: overwrites them with the recorded ones.
  void (*observe)(uint32_t tag, uint64_t argument, void* data, uint64_t length);
  void (*verify)(uint32_t tag, uint64_t argument, const void* data, uint64_t length);
  // A device completion takes the guest CPU as an asynchronous owner `actor`
  // and gives it back with the token enter returned (0: nothing to give back).
  uint32_t (*enter_async_owner)(uint32_t actor);
  void (*leave_async_owner)(uint32_t token);
  // A host wait that may block (an audio device call, a voice operation) is
  // bracketed by these: begin gives up what the caller holds of the guest CPU
  // and returns a token (0: nothing given up), end takes it back.
  uint32_t (*begin_blocking)();
  void (*end_blocking)(uint32_t token);
  void (*owner_lock_admit)(uint32_t lock_id);
  void (*owner_lock_publish)(uint32_t lock_id);
  void (*divergence)(const char* reason, uint64_t sequence);  // must not return
  void (*dump_activity)();
  void (*mark_stopping)();
  void (*finish)();
};

// Installs the journal's table (copied). Called once by start-up after the
// session was opened, before any title thread exists.
void pilot_session_install_ops(const pilot_session_ops* ops);
// The table as installed now (all null before an install).
const pilot_session_ops* pilot_session_installed_ops();

// Drain routine of the diagnostic input writer, run by the fatal stop and by
// the stop context report before the process ends (null: nothing to drain).
void pilot_stop_set_drain_hook(void (*drain)());
using pilot_stop_drain_hook = void (*)();
pilot_stop_drain_hook pilot_stop_installed_drain_hook();

// What pilot_core_session_mode() answers: no session, recording, replaying.
inline constexpr uint32_t PILOT_SESSION_MODE_OFF = 0;
inline constexpr uint32_t PILOT_SESSION_MODE_RECORD = 1;
inline constexpr uint32_t PILOT_SESSION_MODE_REPLAY = 2;

// The core's view of the journal (each falls back to "no session").
uint32_t pilot_core_session_mode();
void pilot_core_session_set_actor(uint32_t actor);
uint32_t pilot_core_session_current_actor();
void pilot_core_session_turn(const pilot_turn_record* record);
int pilot_core_session_peek_turn(pilot_turn_record* out);
uint64_t pilot_core_session_turn_count();
uint64_t pilot_core_session_observe_u64(uint32_t tag, uint64_t argument, uint64_t value);
void pilot_core_session_observe(uint32_t tag, uint64_t argument, void* data, uint64_t length);
void pilot_core_session_verify(uint32_t tag, uint64_t argument, const void* data, uint64_t length);
// Without a journal: sets the current actor and returns 0.
uint32_t pilot_core_session_enter_async_owner(uint32_t actor);
void pilot_core_session_leave_async_owner(uint32_t token);
// Without a journal: 0, and ending with token 0 does nothing.
uint32_t pilot_core_session_begin_blocking();
void pilot_core_session_end_blocking(uint32_t token);
void pilot_core_session_owner_lock_admit(uint32_t lock_id);
void pilot_core_session_owner_lock_publish(uint32_t lock_id);
// Prints "[SESSION REPLAY DIVERGENCE] ..." through the journal and exits 3;
// without a journal prints the same line with the current actor and exits 3.
[[noreturn]] void pilot_core_session_divergence(const char* reason, uint64_t sequence);
void pilot_core_session_dump_activity();
void pilot_core_session_mark_stopping();
void pilot_core_session_finish();

}  // extern "C"
