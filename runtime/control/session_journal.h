// Session journal: records every nondeterministic observation of a run and
// replays it in the recorded order.
//
// Every source of outside values in the runtime calls the observation entry
// points unconditionally; with no session they pass the live value through.
// The journal reaches the guest CPU scheduler only through the hooks installed
// by the program start, so the runtime core does not link this library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/core/session_hooks.h"

// ---- actors ---------------------------------------------------------------

// Actor id of a thread that is no actor: nothing it does is journaled.
inline constexpr uint32_t pilot_session_no_actor = 0xFFFFFFFFu;
// Native runtime work (the kernel dispatcher thread, a guest thread after its end).
inline constexpr uint32_t pilot_session_actor_native = 66;
inline constexpr uint32_t pilot_session_actor_audio_feeder = 67;
inline constexpr uint32_t pilot_session_actor_audio_mixer = 68;
// Asynchronous file operation n completes as actor 0x10000 + n.
inline constexpr uint32_t pilot_session_actor_file_completion = 0x10000;

// ---- session modes --------------------------------------------------------

inline constexpr uint32_t pilot_session_mode_off = PILOT_SESSION_MODE_OFF;
inline constexpr uint32_t pilot_session_mode_record = PILOT_SESSION_MODE_RECORD;
inline constexpr uint32_t pilot_session_mode_replay = PILOT_SESSION_MODE_REPLAY;

// ---- owner locks ----------------------------------------------------------

inline constexpr uint32_t pilot_owner_lock_observed = 1;        // the designated runtime lock
inline constexpr uint32_t pilot_owner_lock_audio = 2;           // the audio lock
inline constexpr uint32_t pilot_owner_lock_audio_dispatch = 3;  // the audio dispatch lock

// ---- turns ----------------------------------------------------------------

// One hand-over of the guest CPU (24 bytes, stored little-endian as is).
struct pilot_session_turn_record {
  uint32_t owner;    // actor id of the thread that hands over (guest thread: its slot)
  uint32_t kind;     // pilot_turn_kind
  uint64_t counter;  // the owner's translated-function entry count, or 0
  uint64_t digest;   // state digest of the owner's guest registers, or 0
};
static_assert(sizeof(pilot_session_turn_record) == 24);

enum pilot_turn_kind : uint32_t {
  pilot_turn_start = 1,          // program start, before the title's entry point (owner 0)
  pilot_turn_yield = 2,          // guest thread yielding at a checkpoint
  pilot_turn_block = 3,          // guest thread releasing the CPU before a blocking call
  pilot_turn_exit = 4,           // guest thread releasing the CPU at its end
  pilot_turn_async_release = 5,  // asynchronous (device) owner releasing the CPU
  pilot_turn_stop = 6,           // the stopping thread at the terminal stop
};

// ---- hooks installed by the program start ----------------------------------

using pilot_session_async_enter_hook = uint32_t (*)(uint32_t actor);
using pilot_session_async_leave_hook = void (*)(uint32_t token);
using pilot_session_presentation_hook = uint32_t (*)(uint32_t actor);
using pilot_session_before_block_hook = uint32_t (*)();
using pilot_session_after_block_hook = void (*)(uint32_t token);
using pilot_session_stop_context_hook = void (*)(const char* reason, uint32_t value);

void pilot_session_set_async_owner_hooks(pilot_session_async_enter_hook enter, pilot_session_async_leave_hook leave);
void pilot_session_set_presentation_hook(pilot_session_presentation_hook enter);
void pilot_session_set_blocking_hooks(pilot_session_before_block_hook before, pilot_session_after_block_hook after);
void pilot_session_set_stop_context_hook(pilot_session_stop_context_hook reporter);
// The six hooks as installed now (all null before the program start).
struct pilot_session_hooks {
  pilot_session_async_enter_hook async_enter;
  pilot_session_async_leave_hook async_leave;
  pilot_session_presentation_hook presentation_enter;
  pilot_session_before_block_hook before_block;
  pilot_session_after_block_hook after_block;
  pilot_session_stop_context_hook stop_context;
};
pilot_session_hooks pilot_session_installed_hooks();

// The journal's operations as the runtime core calls them (the core's table,
// runtime/core/session_hooks.h). Start-up installs this table with
// pilot_session_install_ops after opening the session, so the core reaches
// the journal without linking it.
struct pilot_session_ops;
pilot_session_ops pilot_session_journal_ops();

// ---- session state --------------------------------------------------------

// Opens a session once: a non-empty record directory selects recording, a
// non-empty replay directory replay; identity is the 32-byte SHA-256 digest of
// the running executable. Returns the mode (0 when neither directory is given).
// Both directories, a second open or a missing identity diverge with
// "invalid session configuration" (exit status 3).
int pilot_session_open(const char* record_directory, const char* replay_directory, const uint8_t* identity);
uint32_t pilot_session_mode();
bool pilot_session_recording_intact();
// Stops recording with one "[SESSION REPLAY INCOMPLETE]" line; the run goes on.
void pilot_session_record_incomplete(const char* reason);
// Terminal boundary, called once from the terminal stop, or by main when the
// last title thread has ended. Reached without a terminal stop in a session
// whose guest CPU is handed over in turns, it first closes the schedule: the
// calling actor takes the guest CPU as asynchronous owner and keeps it, marks
// the session as stopping and journals the final turn, so device actors that
// outlive the title are never admitted past it. Recording: drains the writer
// and prints "[SESSION REPLAY FINAL] ..."; true when complete. Replay: waits
// until every journal is consumed and prints "[SESSION REPLAY VERIFIED]"
// (otherwise diverges). Off: whether recording is intact.
bool pilot_session_finish();
// Records the calling thread as the stopping actor; from then on other threads
// that try to record wait until the process ends.
void pilot_session_mark_stopping();

// Prints "[SESSION REPLAY DIVERGENCE] ..." and ends the process with status 3
// at once, without exit handlers.
[[noreturn]] void pilot_session_divergence(const char* reason, uint64_t sequence);
// Prints the activity slot of every actor 0..68 that asked for an observation.
void pilot_session_dump_activity();

// ---- actors and device ownership ------------------------------------------

void pilot_session_set_actor(uint32_t actor);
uint32_t pilot_session_current_actor();
uint32_t pilot_session_enter_async_owner(uint32_t actor);
void pilot_session_leave_async_owner(uint32_t token);
uint32_t pilot_session_enter_presentation_owner(uint32_t actor);
uint32_t pilot_session_begin_blocking();
void pilot_session_end_blocking(uint32_t token);
// Hands a fatal stop's reason to the installed reporter (also with no session).
void pilot_session_report_stop_context(const char* reason, uint32_t value);

// ---- observations ---------------------------------------------------------

// Record: journals the bytes. Replay: overwrites them with the recorded bytes.
void pilot_session_observe(uint32_t tag, uint64_t argument, void* buffer, size_t length);
// Record: journals the bytes. Replay: compares them with the recorded bytes.
void pilot_session_verify(uint32_t tag, uint64_t argument, const void* buffer, size_t length);
// The value to use: the live one when recording or off, the recorded one in replay.
uint64_t pilot_session_observe_u64(uint32_t tag, uint64_t argument, uint64_t value);

// ---- owner locks ----------------------------------------------------------

// Protocol of every designated mutex: admit, take the mutex, publish.
void pilot_session_owner_lock_admit(uint32_t lock);
void pilot_session_owner_lock_publish(uint32_t lock);

// ---- turns ----------------------------------------------------------------

void pilot_session_turn(const pilot_session_turn_record* record);
// Replay only: the next recorded turn without consuming it.
bool pilot_session_peek_turn(pilot_session_turn_record* out);
uint64_t pilot_session_turn_count();
