// Process-wide session state shared by recording, replay and the entry points.
// Private to the journal library.
#pragma once

#include <sys/stat.h>
#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "session_journal.h"
#include "session_journal_format.h"
#include "session_limits.h"

inline constexpr uint32_t pilot_session_activity_slots = 69;

struct pilot_session_activity {
  std::atomic<uint32_t> tag{0};
  std::atomic<uint32_t> active{0};
  std::atomic<uint64_t> argument{0};
  std::atomic<uint64_t> sequence{0};
};

struct pilot_session_queue_entry {
  uint32_t journal_id;
  std::vector<uint8_t> bytes;  // 32-byte record header, then the payload
};

struct pilot_session_reader {
  gzFile file = nullptr;
  bool failed = false;
  uint64_t next_sequence = 0;
  std::mutex lock;
};

// A journal file as the check at open found it whole; the replay reads only
// that file.
struct pilot_session_checked_file {
  dev_t device;
  ino_t inode;
  off_t size;
  timespec modified;
  bool same(const struct stat& st) const {
    return st.st_dev == device && st.st_ino == inode && st.st_size == size && st.st_mtim.tv_sec == modified.tv_sec &&
           st.st_mtim.tv_nsec == modified.tv_nsec;
  }
};

struct pilot_session_owner_lock {
  bool admission_held = false;
  uint32_t admitted_actor = 0;
  bool exhausted = false;
};

struct pilot_session_state {
  pilot_session_activity activity[pilot_session_activity_slots];
  std::atomic<bool> open_called{false};
  std::atomic<bool> recording_stopped{false};
  std::atomic<bool> stopping{false};
  std::atomic<uint32_t> stopping_actor{pilot_session_no_actor};
  std::atomic<uint64_t> turn_counter{0};
  pilot_session_limits limits;

  // The terminal boundary runs once; whoever else ends the process meanwhile
  // waits for it and takes its result.
  std::mutex finish_lock;
  std::condition_variable finish_done;  // with finish_lock
  enum class finish_state { idle, running, done } finish = finish_state::idle;
  std::thread::id finish_thread;
  // A replay's verdict is given once: the first of "[SESSION REPLAY
  // VERIFIED]" and a divergence holds it (see pilot_session_divergence).
  std::mutex verdict_lock;
  bool verified = false;  // with verdict_lock
  bool finish_result = false;

  uint8_t identity[pilot_identity_bytes] = {};
  std::string directory;
  int directory_fd = -1;  // the session directory, opened without following a link

  std::mutex queue_lock;
  std::mutex reader_lock;
  std::mutex owner_lock_lock;
  std::condition_variable owner_lock_progress;  // with owner_lock_lock
  std::condition_variable writer_wake;          // with queue_lock
  std::condition_variable drain_progress;       // with queue_lock

  // Owner locks (replay admissions).
  std::unordered_map<uint32_t, pilot_session_owner_lock> owner_locks;

  // Replay readers by journal id, and the journals the check at open read.
  std::map<uint32_t, std::unique_ptr<pilot_session_reader>> readers;
  std::map<uint32_t, pilot_session_checked_file> checked;

  // Peeked turn (replay). The scheduler calls turn operations under its own
  // lock; the journal's turn lock only keeps the state consistent on its own.
  std::mutex turn_lock;
  uint8_t peeked_turn[pilot_turn_bytes] = {};
  bool turn_peeked = false;
  bool turns_exhausted = false;

  // Record side, guarded by queue_lock.
  std::deque<pilot_session_queue_entry> queue;
  std::unordered_map<uint32_t, uint64_t> next_sequence;
  uint64_t queued_bytes = 0;
  uint64_t records_appended = 0;
  uint64_t records_written = 0;
  uint64_t bytes_total = 0;
  bool final_drain = false;
  bool writer_done = false;
  std::thread writer;

  std::atomic<pilot_session_async_enter_hook> async_enter{nullptr};
  std::atomic<pilot_session_async_leave_hook> async_leave{nullptr};
  std::atomic<pilot_session_presentation_hook> presentation_enter{nullptr};
  std::atomic<pilot_session_before_block_hook> before_block{nullptr};
  std::atomic<pilot_session_after_block_hook> after_block{nullptr};
  std::atomic<pilot_session_stop_context_hook> stop_context{nullptr};
};

// The session mode, set once by the open; read on every call of the entry
// points without touching the session state.
extern std::atomic<uint32_t> pilot_session_mode_word;

// The one session state, created on first use and never destroyed (threads
// may still use it while the process exits).
pilot_session_state& pilot_session_instance();

// Appends one record in record mode (no file I/O; the writer compresses it).
void pilot_session_append_record(uint32_t actor, uint32_t tag, uint64_t argument, const void* payload, size_t length);
// Takes the next record of the actor's journal when it is the expected one;
// false only when the journal holds no further record.
bool pilot_session_read_record(uint32_t actor, uint32_t tag, uint64_t argument, void* buffer, size_t length,
                               uint64_t* out_sequence);
// Core of observe and verify for the calling thread's actor.
void pilot_session_exchange(uint32_t tag, uint64_t argument, void* buffer, size_t length, bool verify);
void pilot_session_writer_thread();
// The terminal boundary; with `close`, a run that reaches it without a
// terminal stop first closes the schedule (see pilot_session_finish).
bool pilot_session_finish_boundary(bool close);
bool pilot_session_finish_record();
bool pilot_session_finish_replay();
// Replay, before the first turn: every entry of the session folder must be a
// journal that reads whole (pilot_journal_check); the first that is not is
// refused by name and the replay diverges.
void pilot_session_check_folder(pilot_session_state& s);
// Names the session folder that cannot be used and why, on one line.
void pilot_session_refuse_folder(const char* path, const char* problem);

// True while the calling thread holds the guest CPU as an asynchronous owner
// it entered through pilot_session_enter_async_owner.
bool pilot_session_holds_async_owner();

// The progress rule of waits in replay: true while the turn counter moved
// within the last 30 seconds.
struct pilot_session_progress {
  uint64_t last_turns;
  int64_t since_ns;
  static pilot_session_progress start();
  bool alive();
};

int64_t pilot_session_now_ns();
